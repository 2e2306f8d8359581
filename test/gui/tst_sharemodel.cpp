// The share model over a folder synced from the test server: loading the item's properties and shares, the
// synthetic rows, the values of every role, the shared-with-me texts, changes sent to the server and what their
// answers do to the rows, the password generator, and the order of the sorted model.
#include "filedetails/sharemanager.h"
#include "filedetails/sharemodel.h"
#include "filedetails/sortedsharemodel.h"

#include "childprocess.h"
#include "configfile.h"
#include "davnamespaces.h"
#include "failingrandom.h"
#include "folderfixture.h"
#include "logcapture.h"
#include "serverhelpers.h"
#include "testfiles.h"
#include "testkeychain.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QTest>
#include <QTimeZone>

#include <cmath>
#include <limits>

using namespace TWC;

namespace {

// The user whose tree the test server holds, so server paths start with "alice/" while share
// entries name the same file as "/a.txt". entry() puts this name in as both share owner and file
// owner, and tests that need a foreign share override one or both.
const QString alice = QStringLiteral("alice");

// A share as the server lists it: owned by alice, on /a.txt unless `extra` says otherwise.
QJsonObject entry(const QString &id, int type, const QJsonObject &extra = {})
{
    // Permissions are a bit sum: 1 read, 2 update, 4 create, 8 delete, 16 share. The default of 1
    // is a read-only share, so a test that expects editing or resharing has to pass its own
    // number.
    QJsonObject object{{"id", id}, {"share_type", type}, {"uid_owner", alice}, {"uid_file_owner", alice},
        {"displayname_owner", "Alice"}, {"path", "/a.txt"}, {"file_target", "/a.txt"}, {"permissions", 1},
        {"item_type", "file"}};
    // QJsonObject::insert replaces a value whose key already exists, so `extra` overrides the
    // defaults above as well as adding new keys.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

// Type 0 is a share with a user. The default of 19 is 1 + 2 + 16: read, update and share, without
// create or delete, which the model still reports as view-only mode although editing is allowed.
QJsonObject userEntry(const QString &id, const QString &user, const QString &name, int permissions = 19,
    const QString &path = QStringLiteral("/a.txt"))
{
    return entry(id, 0, {{"share_with", user}, {"share_with_displayname", name}, {"permissions", permissions},
                            {"path", path}, {"file_target", path}});
}

// Sharing as a current server announces it, with `changes` merged into files_sharing.
QVariantMap sharingCapabilities(const QJsonObject &changes = {})
{
    QJsonObject sharing{{"api_enabled", true}, {"default_permissions", 31}, {"resharing", true},
        {"public", QJsonObject{{"enabled", true}}}};
    // The merge is shallow. A change to "public" replaces that whole object, so a caller that
    // wants links to stay allowed has to repeat {"enabled", true} beside its own keys, as
    // expiryEnforcement() does.
    for (auto it = changes.begin(); it != changes.end(); ++it)
        sharing.insert(it.key(), it.value());
    return capabilitiesWith({{"files_sharing", sharing}});
}

// Looks a role up by its published name, the way QML sees it, instead of by the enum. An
// unpublished name gives -1, which a test must rule out itself where it expects an empty value.
int roleOf(const QAbstractItemModel &model, const QByteArray &name)
{
    return model.roleNames().key(name, -1);
}

// A model bound to the account and a path, watched by the model tester, loaded as far as the server answers.
struct LoadedModel
{
    // Declared before the tester, which points at it: members are destroyed in reverse order, so
    // the tester goes first and does not outlive the model it watches.
    std::unique_ptr<ShareModel> model = std::make_unique<ShareModel>();
    // In QtTest mode a broken model contract, such as a wrong row count around an insertion, is
    // reported as a failure of the running test. The tester is attached before any property is
    // set, so it sees the first rows arrive.
    std::unique_ptr<QAbstractItemModelTester> tester
        = std::make_unique<QAbstractItemModelTester>(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);

    // Tests hold this struct through a unique_ptr, which gives two ways in: `m->` reaches the
    // lookup helpers here, while `(*m)->` goes through this operator to the ShareModel itself.
    ShareModel *operator->() const { return model.get(); }

    // Gives the first row of that type, or -1 when there is none, so tests use a negative result
    // to check that a row is absent. For a type with several rows, rowOfId() is the exact lookup.
    int rowOfType(int type) const
    {
        for (int row = 0; row < model->rowCount(); ++row) {
            if (value(row, "shareType").toInt() == type)
                return row;
        }
        return -1;
    }
    // Scans the model at each call rather than caching, since rows are inserted and removed while
    // a test runs. Callers that wait for a change look the row up again inside the condition for
    // the same reason.
    int rowOfId(const QString &id) const
    {
        for (int row = 0; row < model->rowCount(); ++row) {
            if (value(row, "shareId").toString() == id)
                return row;
        }
        return -1;
    }
    QList<int> types() const
    {
        QList<int> list;
        for (int row = 0; row < model->rowCount(); ++row)
            list.append(value(row, "shareType").toInt());
        // Sorting makes comparisons independent of the row order, so expected lists must be
        // written in ascending numbers: -3 secure file drop, -2 internal link, -1 placeholder,
        // then 0 for a user. Duplicates are kept, which lets a test notice a row that appears
        // twice.
        std::sort(list.begin(), list.end());
        return list;
    }
    QVariant value(int row, const QByteArray &roleName) const
    {
        // The display text belongs to Qt's own role, so it is mapped by hand and does not depend
        // on whether roleNames() publishes it.
        const int role = roleName == "display" ? int(Qt::DisplayRole) : roleOf(*model, roleName);
        return model->data(model->index(row), role);
    }
    // Reads the share from the row afresh, so it returns the object the model holds now, which may
    // differ from one fetched earlier under the same id. A variant without a SharePtr converts to
    // a null pointer.
    SharePtr share(const QString &id) const { return value(rowOfId(id), "share").value<SharePtr>(); }
    QString text(const QString &id) const { return value(rowOfId(id), "display").toString(); }
};

// A proxy whose ordering the test may ask directly.
class OpenSortedShareModel : public SortedShareModel
{
public:
    using SortedShareModel::lessThan;
};

} // namespace

// One server, account and synced folder serve the whole class, started once in initTestCase().
// What a test changes on the server or in the capabilities is put back by init() before the next
// test, and each test builds its own model, so no rows carry over.
class TestShareModel : public QObject
{
    Q_OBJECT

    QTemporaryDir _confDir;
    // Declared after _confDir and therefore destroyed before it: the configuration directory still
    // exists while the fixture shuts down.
    FolderFixture _f;
    // Borrowed from the fixture and not deleted here. It is needed in initTestCase() alone, to
    // reach the journal that receives the hand-written encryption records.
    Folder *_folder = nullptr;

    TestServer &server() { return _f.server.server; }
    QString path(const QString &name) const { return _f.local(name); }
    // The number the server gives as fileid: the padded leading digits of its file id.
    QString fileIdOf(const QString &itemPath) { return QString::number(server().fileId(itemPath).left(8).toLongLong()); }

    // Writes a journal record directly, so an item counts as encrypted, or as a virtual file,
    // without any real encryption or sync having produced it. The files under enc are plain on the
    // server; the record is what makes the difference.
    static void setRecord(Folder &folder, const QString &relative, ItemType type,
        EncryptionStatusEnums::JournalDbEncryptionStatus encryption, const QByteArray &mangledName = {},
        const QByteArray &permissions = {})
    {
        SyncJournalFileRecord record;
        record._path = relative.toUtf8();
        record._fileId = "00000042inst";
        record._type = type;
        record._etag = "e";
        record._modtime = 1;
        record._e2eEncryptionStatus = encryption;
        record._e2eMangledName = mangledName;
        // An empty text keeps the record's default permissions instead of parsing an empty
        // database value.
        if (!permissions.isEmpty())
            record._remotePerm = RemotePermissions::fromDbValue(permissions);
        // QVERIFY returns from this helper and not from its caller. A failed write marks the test
        // as failed, but the caller's next lines still run.
        QVERIFY(folder.journalDb().setFileRecord(record));
    }

    // Loads the model for `localPath` and waits for the answers of the property and share requests.
    std::unique_ptr<LoadedModel> load(const QString &localPath)
    {
        // The model asks the server nothing until it has both an account and a path, so the second
        // setter below is the one that starts the requests. Tests that must see the state before
        // the first answer build a ShareModel themselves instead of calling load().
        auto loaded = std::make_unique<LoadedModel>();
        ShareModel *model = loaded->model.get();
        model->setAccountState(_f.state.data());
        model->setLocalPath(localPath);
        // Looked up after both setters, because the manager is a child object the model creates
        // for itself. It may be null, for instance while the item does not permit sharing; then
        // the wait below covers the property request alone.
        auto *manager = model->findChild<ShareManager *>();
        std::unique_ptr<QSignalSpy> sharedWithMe;
        if (manager)
            sharedWithMe = std::make_unique<QSignalSpy>(manager, &ShareManager::sharedWithMeFetched);
        // Two share listings are awaited, the item's own shares and those shared with the user,
        // besides the property answer. The spy was attached before this loop lets any reply in, so
        // the signal cannot be missed. The result is not checked: after ten seconds the model is
        // returned as it stands and the test's own comparisons fail.
        waitUntil([&] {
            return !model->fetchOngoing() && (!manager || (model->hasInitialShareFetchCompleted() && !sharedWithMe->isEmpty()));
        }, 10000);
        return loaded;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Has to come before the fixture starts, so that the configuration read and written from
        // then on lies in the temporary directory and not in the user's own.
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        // Expected texts such as "5 days" are written in English, so the default locale is fixed
        // rather than taken from the machine.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QVERIFY(_f.start());
        _f.server.account->setServerVersion(QStringLiteral("30.0.4"));
        for (const char *file : {"alice/a.txt", "alice/b.txt", "alice/dir/x.txt", "alice/enc/sub/s.bin", "alice/enc/e.bin"})
            QVERIFY(_f.server.writeFile(QString::fromLatin1(file), "x"));
        _folder = _f.add(_f.definition());
        QVERIFY(_folder);
        // This sync brings the files to the local folder and fills the journal. The records below
        // are written after it, so they replace what the sync stored for the same paths.
        QVERIFY(_f.sync());
        // Stops further sync runs. One would compare the plain server files with the hand-written
        // records and could overwrite them, and its requests would mix with those the tests count.
        _f.folderMan->setSyncEnabled(false);
        using Status = EncryptionStatusEnums::JournalDbEncryptionStatus;
        // The top folder has no mangled name, while the two items inside it have one. The three
        // records give encryptedItems() its three cases: encrypted top-level folder, encrypted
        // sub-folder and encrypted file.
        setRecord(*_folder, QStringLiteral("enc"), ItemTypeDirectory, Status::EncryptedMigratedV2_0);
        setRecord(*_folder, QStringLiteral("enc/sub"), ItemTypeDirectory, Status::EncryptedMigratedV2_0, "mangled-sub");
        setRecord(*_folder, QStringLiteral("enc/e.bin"), ItemTypeFile, Status::EncryptedMigratedV2_0, "mangled-file");
    }

    // Qt Test calls this before each test function and again before each data row. Scripted
    // replies, shares and refusals set by one row are gone for the next, and the request log
    // starts empty, which the exact request counts rely on.
    void init()
    {
        server().clearRequests();
        server().clearScriptedReplies();
        server().clearShares();
        server().setShareFaults({});
        server().setPrivateLinks(true);
        server().setSharePermissions(QStringLiteral("alice/a.txt"), {});
        // Capabilities live in the shared account, so a test that narrows them would affect the
        // following ones if they were not restored here.
        _f.state->account()->setCapabilities(sharingCapabilities());
    }

    // --- loading ----------------------------------------------------------------------------------------------------

    void onePropertyIsNotEnough_data()
    {
        QTest::addColumn<bool>("withAccount");
        QTest::newRow("account only") << true;
        QTest::newRow("path only") << false;
    }
    void onePropertyIsNotEnough()
    {
        QFETCH(bool, withAccount);
        ShareModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        if (withAccount)
            model.setAccountState(_f.state.data());
        else
            model.setLocalPath(path(QStringLiteral("a.txt")));
        // A request that is not made gives no signal to wait for, so the test lets the event loop
        // run for a fixed time before it counts. The same pattern returns wherever a test expects
        // silence.
        QTest::qWait(100);
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(!model.fetchOngoing());
        // The sync folder may look at its root meanwhile; the model asks nothing.
        QCOMPARE(requestsContaining(server(), "GET", "/apps/files_sharing/"), 0);
        QCOMPARE(requestsContaining(server(), "PROPFIND", "/a.txt"), 0);
    }

    // Without shares a file shows the link placeholder (when links are allowed) and the internal link, which
    // falls back to the numeric id's address when the server names no private link.
    void syntheticRowsOfAFile_data()
    {
        QTest::addColumn<bool>("publicLinks");
        QTest::addColumn<bool>("privateLink");
        QTest::addColumn<QList<int>>("types");
        // The lists are in ascending order, internal link (-2) before placeholder (-1), because
        // types() sorts what it collects.
        QTest::newRow("links allowed") << true << true << QList<int>{ShareModel::ShareTypeInternalLink, ShareModel::ShareTypePlaceholderLink};
        QTest::newRow("numeric id fallback") << true << false << QList<int>{ShareModel::ShareTypeInternalLink, ShareModel::ShareTypePlaceholderLink};
        QTest::newRow("no public links") << false << true << QList<int>{ShareModel::ShareTypeInternalLink};
    }
    void syntheticRowsOfAFile()
    {
        QFETCH(bool, publicLinks);
        QFETCH(bool, privateLink);
        QFETCH(QList<int>, types);
        if (!publicLinks)
            _f.state->account()->setCapabilities(sharingCapabilities({{"public", QJsonObject{{"enabled", false}}}}));
        server().setPrivateLinks(privateLink);
        auto m = load(path(QStringLiteral("a.txt")));
        QCOMPARE((*m)->publicLinkSharesEnabled(), publicLinks);
        QCOMPARE(m->types(), types);
        const int internal = m->rowOfType(ShareModel::ShareTypeInternalLink);
        const QString fileId = fileIdOf(QStringLiteral("alice/a.txt"));
        // With private links the server names the address and the number follows /f/. Without them
        // the client builds the older index.php/f/ address from the same number. An id like
        // 00000042inst gives 42: the first eight characters, with the padding lost in the
        // conversion to a number.
        const QString expected = privateLink ? _f.server.at(QStringLiteral("/f/") + fileId).toString()
                                             : _f.server.account->deprecatedPrivateLinkUrl(fileId.toUtf8()).toString(QUrl::FullyEncoded);
        QCOMPARE(m->value(internal, "link").toString(), expected);
        if (!privateLink)
            QVERIFY(expected.contains(QLatin1String("index.php/f/") + fileId));
        // One property request is enough for a load: it has to bring the permissions and the link
        // together. The body is checked below because the share permissions are returned only to a
        // client that asks for them, under the right namespace.
        QCOMPARE(requestsContaining(server(), "PROPFIND", "/a.txt"), 1);
        const LoggedRequest propfind = requestsTo(server(), "PROPFIND").first();
        QVERIFY(propfind.body.contains("share-permissions") && propfind.body.contains(OCS_DAV_NAMESPACE));
    }

    // A new link replaces the placeholder; removing the last link brings it back.
    void placeholderFollowsLinkShares()
    {
        auto m = load(path(QStringLiteral("a.txt")));
        QSignalSpy changed(m->model.get(), &ShareModel::sharesChanged);
        (*m)->createNewLinkShare();
        QVERIFY(waitUntil([&] { return m->rowOfType(ShareModel::ShareTypeLink) >= 0; }, 10000));
        QCOMPARE(m->rowOfType(ShareModel::ShareTypePlaceholderLink), -1);
        QVERIFY(!changed.isEmpty());
        // Saved before the deletion, since the row that holds it is about to go. Waiting for the
        // type alone would not tell this link from another one.
        const QString linkId = m->value(m->rowOfType(ShareModel::ShareTypeLink), "shareId").toString();
        (*m)->deleteShareFromQml(m->value(m->rowOfType(ShareModel::ShareTypeLink), "share"));
        // The row goes once the server has answered the deletion, so the placeholder and the
        // server's empty list can be checked straight afterwards.
        QVERIFY(waitUntil([&] { return m->rowOfId(linkId) < 0; }, 10000));
        QVERIFY(m->rowOfType(ShareModel::ShareTypePlaceholderLink) >= 0);
        QVERIFY(server().shares().isEmpty());
    }

    void encryptedItems_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<int>("itemType");
        QTest::addColumn<QList<int>>("types");
        QTest::addColumn<bool>("disabled");
        QTest::newRow("top-level folder") << "enc" << int(ShareModel::SharedItemTypeEncryptedTopLevelFolder)
                                          << QList<int>{ShareModel::ShareTypeSecureFileDropPlaceholderLink} << false;
        QTest::newRow("sub-folder") << "enc/sub" << int(ShareModel::SharedItemTypeEncryptedFolder) << QList<int>{} << true;
        QTest::newRow("file") << "enc/e.bin" << int(ShareModel::SharedItemTypeEncryptedFile) << QList<int>{} << true;
        // The control case: an unencrypted folder gets the same two synthetic rows as a file, so
        // the differences above come from the encryption records and not from the item being a
        // folder.
        QTest::newRow("plain folder") << "dir" << int(ShareModel::SharedItemTypeFolder)
                                      << QList<int>{ShareModel::ShareTypeInternalLink, ShareModel::ShareTypePlaceholderLink} << false;
    }
    void encryptedItems()
    {
        QFETCH(QString, item);
        QFETCH(int, itemType);
        QFETCH(QList<int>, types);
        QFETCH(bool, disabled);
        auto m = load(path(item));
        QCOMPARE(m->types(), types);
        QCOMPARE((*m)->isShareDisabledEncryptedFolder(), disabled);
        // An item with sharing disabled has no rows, so this loop checks nothing for it; the empty
        // type list and the disabled flag carry those cases.
        for (int row = 0; row < (*m)->rowCount(); ++row)
            QCOMPARE(m->value(row, "sharedItemType").toInt(), itemType);
        if (!types.isEmpty() && types.first() == ShareModel::ShareTypeSecureFileDropPlaceholderLink)
            QCOMPARE(m->value(0, "display").toString(), QStringLiteral("Secure file drop"));
    }

    // Only shares of the user's own file are listed: a reshare of someone else's file is not.
    void otherOwnersSharesHidden()
    {
        // Share 8 keeps alice as its uid_owner and has carol as uid_file_owner. Both entries are
        // therefore alice's shares, and only the owner of the file tells them apart.
        server().addShares(QJsonArray{userEntry(QStringLiteral("7"), QStringLiteral("bob"), QStringLiteral("Bob")),
            entry(QStringLiteral("8"), 0, {{"share_with", "dan"}, {"share_with_displayname", "Dan"}, {"uid_file_owner", "carol"}})});
        auto m = load(path(QStringLiteral("a.txt")));
        QVERIFY(m->rowOfId(QStringLiteral("7")) >= 0);
        QCOMPARE(m->rowOfId(QStringLiteral("8")), -1);
        // The recipient list has to apply the same filter as the rows; otherwise dan would still
        // count as someone the file is shared with.
        QCOMPARE((*m)->sharees().size(), 1);
        QCOMPARE((*m)->sharees().first().value<ShareePtr>()->shareWith(), QStringLiteral("bob"));
    }

    // An id the listing repeats is one row, the later entry's; a second listing refreshes rows in place.
    void repeatedIdIsOneRow()
    {
        server().addShares(QJsonArray{userEntry(QStringLiteral("D"), QStringLiteral("bob"), QStringLiteral("Bob")),
            userEntry(QStringLiteral("D"), QStringLiteral("carl"), QStringLiteral("Carl"))});
        auto m = load(path(QStringLiteral("a.txt")));
        // Exactly one user type in the list shows that the two entries with id D ended up as a
        // single row.
        QCOMPARE(m->types(), (QList<int>{ShareModel::ShareTypeInternalLink, ShareModel::ShareTypePlaceholderLink, ShareModel::ShareTypeUser}));
        QCOMPARE(m->text(QStringLiteral("D")), QStringLiteral("Carl"));

        // Holding the old share keeps its object alive, so the new one cannot be given the same
        // address and the pointer comparison at the end means what it says.
        const SharePtr before = m->share(QStringLiteral("D"));
        QSignalSpy inserted(m->model.get(), &QAbstractItemModel::rowsInserted);
        // Hands a second listing straight to the slot, without a request. The slot is found by
        // name and by the argument type as spelled here, so TWC:: has to match its declaration.
        // Model and test share a thread, so the call has finished when it returns and the checks
        // need no waiting.
        QMetaObject::invokeMethod(m->model.get(), "slotSharesFetched",
            Q_ARG(QList<TWC::SharePtr>, ShareManager(_f.server.account).parseShares(QJsonDocument(QJsonObject{
                {"ocs", QJsonObject{{"data", QJsonArray{userEntry(QStringLiteral("D"), QStringLiteral("dora"), QStringLiteral("Dora"))}}}}}))));
        QCOMPARE(inserted.count(), 0);
        QCOMPARE(m->text(QStringLiteral("D")), QStringLiteral("Dora"));
        // The row stays where it is but its share object is exchanged. Code that kept the old
        // pointer would still see Carl, which is why share() reads it from the row each time.
        QVERIFY(m->share(QStringLiteral("D")) != before);
    }

    // A virtual file's server path is the real file's.
    void virtualFileSuffixIsCut()
    {
        // A second sync folder is needed because the shared one is not in suffix mode. It has its
        // own local directory, target path and journal name, so the two do not touch each other's
        // state.
        QTemporaryDir vfsDir;
        FolderDefinition def = _f.definition(QStringLiteral("vfs"));
        def.localPath = FolderDefinition::prepareLocalPath(vfsDir.path());
        def.targetPath = QStringLiteral("/vfs");
        def.journalPath = QStringLiteral(".sync_vfs.db");
        def.virtualFilesMode = Vfs::WithSuffix;
        QVERIFY(_f.server.writeFile(QStringLiteral("alice/vfs/v.txt"), "v"));
        Folder *folder = _f.folderMan->addFolder(_f.state.data(), def);
        QVERIFY(folder);
        const QString name = QStringLiteral("v.txt") + folder->vfs().fileSuffix();
        // Guards the test itself: with an empty suffix the local and the server name would be
        // equal and the checks below would prove nothing.
        QVERIFY(name != QLatin1String("v.txt"));
        // The placeholder is made by hand, an empty local file plus a journal record of the
        // virtual type, while the server has v.txt without the suffix.
        QVERIFY(TestFiles::writeFile(vfsDir.filePath(name), ""));
        setRecord(*folder, name, ItemTypeVirtualFile, EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted);
        {
            // The block ends the model's life before the folder it was loaded from is removed
            // below.
            auto m = load(vfsDir.filePath(name));
            QCOMPARE(requestsContaining(server(), "PROPFIND", "/remote.php/dav/files/alice/vfs/v.txt"), 1);
            for (const QByteArray &target : requestTargets(server()))
                QVERIFY2(!target.contains(folder->vfs().fileSuffix().toUtf8()), target.constData());
            // Two listings name the file: the shares of the item and, with shared_with_me=true,
            // the shares the user received. Both have to use the real name.
            QCOMPARE(requestsContaining(server(), "GET", "v.txt"), 2);
            QVERIFY(m->rowOfType(ShareModel::ShareTypeInternalLink) >= 0);
        }
        // Removed again so that later tests run with the one folder set up in initTestCase(). The
        // temporary directory goes afterwards, when the function returns.
        _f.folderMan->removeFolder(folder);
    }

    // The server's answer decides whether the user may share; only the five known bits count.
    void sharePermissionsFromText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("bits");
        QTest::newRow("all") << "31" << 31;
        QTest::newRow("no share bit") << "15" << 15;
        QTest::newRow("not a number") << "abc" << 0;
        // Masking -1 directly would leave 31, that is every permission, so a negative number has
        // to be turned into 0 instead.
        QTest::newRow("negative") << "-1" << 0;
        // 999 is 31 * 32 + 7, so 7 remains after the mask: read, update and create, but not the
        // share bit 16.
        QTest::newRow("beyond the bits") << "999" << (999 & 31);
        QTest::newRow("empty") << "" << 0;
    }
    void sharePermissionsFromText()
    {
        QFETCH(QString, text);
        QFETCH(int, bits);
        QCOMPARE(ShareModel::sharePermissionsFromText(text), bits);
    }

    // Capabilities that grant nothing leave the shares unasked until the item's own permissions allow sharing.
    void sharePermissionsStartTheManager_data()
    {
        // canShare() follows bit 16 of the answer. 31 and 17 contain it; a text that is not a
        // number and a negative one both become 0 and grant nothing.
        QTest::addColumn<QString>("answered");
        QTest::addColumn<bool>("canShare");
        QTest::newRow("share bit") << "31" << true;
        QTest::newRow("999 masked keeps the share bit") << "999" << false;
        QTest::newRow("abc") << "abc" << false;
        QTest::newRow("-1") << "-1" << false;
        QTest::newRow("17") << "17" << true;
    }
    void sharePermissionsStartTheManager()
    {
        QFETCH(QString, answered);
        QFETCH(bool, canShare);
        _f.state->account()->setCapabilities(sharingCapabilities({{"default_permissions", 0}}));
        server().setSharePermissions(QStringLiteral("alice/a.txt"), answered);
        LogCapture log(QStringLiteral("quillmere.gui.sharing"));
        // Built by hand instead of through load(), because the state between setting the path and
        // the server's answer is part of the test: sharing is refused then, on the strength of the
        // capabilities alone.
        ShareModel model;
        model.setAccountState(_f.state.data());
        model.setLocalPath(path(QStringLiteral("a.txt")));
        QVERIFY(!model.canShare());
        QVERIFY(log.contains(QStringLiteral("does not have sharing permission")));
        QVERIFY(waitUntil([&] { return !model.fetchOngoing(); }, 10000));
        QCOMPARE(model.canShare(), canShare);
        // The shared-with-me listing is awaited since it is one of the two requests the manager
        // makes once sharing turns out to be allowed.
        if (canShare)
            QVERIFY(waitUntil([&] { return requestsContaining(server(), "GET", "shared_with_me=true") == 1; }, 10000));
        QTest::qWait(100);
        // Two listings when the item's own permissions allow sharing, none otherwise. The short
        // wait before this line gives a superfluous request time to show up in the count.
        QCOMPARE(requestsContaining(server(), "GET", "/apps/files_sharing/api/v1/shares"), canShare ? 2 : 0);
    }

    void propfindFailure()
    {
        // Fails just the property request of this one file. The share listings are still answered,
        // which is how the two halves of a load are told apart.
        server().addScriptedReply(scripted("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/a.txt"), 500));
        ShareModel model;
        // Attached before the properties are set, so the error cannot slip by. The message is the
        // second argument of the signal, hence the at(1) below.
        QSignalSpy error(&model, &ShareModel::serverError);
        model.setAccountState(_f.state.data());
        model.setLocalPath(path(QStringLiteral("a.txt")));
        QVERIFY(model.fetchOngoing());
        QVERIFY(error.wait(10000));
        QVERIFY(!model.fetchOngoing());
        QVERIFY(!error.first().at(1).toString().isEmpty());
        // The shares are still fetched after the failed property request: the error ends that
        // request and not the whole load.
        QVERIFY(waitUntil([&] { return model.hasInitialShareFetchCompleted(); }, 10000));
        // Without the properties there is neither a private link nor a file id to build one from,
        // so the internal link must be missing, unlike in the fallback case where the server did
        // answer.
        for (int row = 0; row < model.rowCount(); ++row)
            QVERIFY(model.index(row).data(ShareModel::ShareTypeRole).toInt() != ShareModel::ShareTypeInternalLink);
    }

    // --- rows -------------------------------------------------------------------------------------------------------

    void rolesOfEachRowKind_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QVariantMap>("expected");
        // The account's address may end in a slash. It is cut once here so that the paths appended
        // below do not begin with two.
        QString base = _f.server.account->url().toString();
        if (base.endsWith(QLatin1Char('/')))
            base.chop(1);
        // Dates cross to QML as milliseconds at midnight UTC. A local midnight would shift the
        // number by the zone's offset and could name the neighbouring day.
        const qint64 jan31 = QDate(2030, 1, 31).startOfDay(Qt::UTC).toMSecsSinceEpoch();
        // What a row without any extras returns. An invalid QVariant and an empty QString are
        // different values in the comparison: a link-only field is invalid on a user row, while
        // the note of a user share is an empty string, so such rows override "note".
        const QVariantMap common{{"linkShareName", QVariant()}, {"linkShareLabel", QVariant()}, {"noteEnabled", false},
            {"note", QVariant()}, {"expireDateEnabled", false}, {"expireDate", QVariant()}, {"expireDateEnforced", false},
            {"enforcedMaximumExpireDate", qint64(0)}, {"passwordProtectEnabled", false}, {"password", QVariant()},
            {"passwordEnforced", false}, {"sharedItemType", int(ShareModel::SharedItemTypeFile)},
            {"isSharePermissionChangeInProgress", false}, {"hideDownload", false}, {"isHideDownloadInProgress", false},
            {"link", QVariant()}, {"avatarUrl", QString()}};
        auto with = [&common](const QVariantMap &own) {
            QVariantMap map = common;
            for (auto it = own.begin(); it != own.end(); ++it)
                map.insert(it.key(), it.value());
            return map;
        };
        QTest::newRow("link") << "a.txt" << "L1"
                              << with({{"shareType", 3}, {"display", "Share link (Lab)"}, {"iconUrl", "image://svgimage-custom-color/public.svg"},
                                     {"link", QUrl(QString(base + "/index.php/s/tok"))}, {"linkShareName", "Link"}, {"linkShareLabel", "Lab"},
                                     {"noteEnabled", true}, {"note", "n"}, {"expireDateEnabled", true}, {"expireDate", jan31},
                                     {"hideDownload", true}, {"passwordProtectEnabled", true}, {"editingAllowed", false},
                                     {"currentPermissionMode", int(ShareModel::ModeViewOnly)}, {"resharingAllowed", false}});
        // The user id b/ob?x holds characters that would break a path. It is encoded once inside
        // the avatar address, and the finished address is encoded again as it becomes one part of
        // the image provider's. Permissions 19 allow editing and resharing and still count as
        // view-only mode.
        QTest::newRow("user") << "a.txt" << "U1"
                              << with({{"shareType", 0}, {"display", "Bob"}, {"iconUrl", "image://svgimage-custom-color/user.svg"},
                                     {"avatarUrl", QString("image://tray-image-provider/"
                                                   + QUrl::toPercentEncoding(base + "/remote.php/dav/avatars/b%2Fob%3Fx/64.png"))},
                                     {"noteEnabled", false}, {"note", QString()}, {"editingAllowed", true},
                                     {"currentPermissionMode", int(ShareModel::ModeViewOnly)}, {"resharingAllowed", true}});
        // Permissions of 4 are create alone, hence file drop: bit 2 is missing, so editing is off,
        // and bit 16 is missing, so resharing is off.
        QTest::newRow("e-mail") << "a.txt" << "E1"
                                << with({{"shareType", 4}, {"display", "x@example.org (email)"}, {"iconUrl", "image://svgimage-custom-color/email.svg"},
                                       {"note", QString()}, {"expireDateEnabled", false}, {"editingAllowed", false},
                                       {"currentPermissionMode", int(ShareModel::ModeFileDropOnly)}, {"resharingAllowed", false}});
        QTest::newRow("team") << "a.txt" << "T1"
                              << with({{"shareType", 7}, {"display", "Team (team)"}, {"iconUrl", QString()}, {"editingAllowed", true},
                                     {"currentPermissionMode", int(ShareModel::ModeUploadAndEditing)}, {"resharingAllowed", true}});
        // FILEID is a mark that the test replaces with the number of a.txt. The synthetic rows
        // have no permissions from the server and report the upload and editing mode with
        // resharing allowed.
        QTest::newRow("internal link") << "a.txt" << ShareModel::internalLinkShareId
                                       << with({{"shareType", -2}, {"display", "Internal link"}, {"iconUrl", "image://svgimage-custom-color/external.svg"},
                                              {"link", QString(base + "/f/FILEID")}, {"editingAllowed", true},
                                              {"currentPermissionMode", int(ShareModel::ModeUploadAndEditing)}, {"resharingAllowed", true}});
        // Uses b.txt because the test puts link L1 on a.txt, and a real link takes the
        // placeholder's place.
        QTest::newRow("placeholder") << "b.txt" << ShareModel::placeholderLinkShareId
                                     << with({{"shareType", -1}, {"display", "Link share"}, {"iconUrl", "image://svgimage-custom-color/public.svg"},
                                            {"editingAllowed", true}, {"currentPermissionMode", int(ShareModel::ModeUploadAndEditing)},
                                            {"resharingAllowed", true}});
        QTest::newRow("secure file drop") << "enc" << ShareModel::secureFileDropPlaceholderLinkShareId
                                          << with({{"shareType", -3}, {"display", "Secure file drop"}, {"iconUrl", "image://svgimage-custom-color/public.svg"},
                                                 {"editingAllowed", true}, {"currentPermissionMode", int(ShareModel::ModeUploadAndEditing)},
                                                 {"resharingAllowed", true}, {"sharedItemType", int(ShareModel::SharedItemTypeEncryptedTopLevelFolder)}});
    }
    void rolesOfEachRowKind()
    {
        QFETCH(QString, item);
        QFETCH(QString, id);
        QFETCH(QVariantMap, expected);
        // For a link, share_with is what tells that a password is set. The model reports
        // protection as enabled for L1, yet the password role stays invalid because this client
        // did not set it and cannot know it.
        server().addShares(QJsonArray{
            entry(QStringLiteral("L1"), 3, {{"name", "Link"}, {"label", "Lab"}, {"note", "n"}, {"token", "tok"},
                                               {"url", _f.server.at(QStringLiteral("/index.php/s/tok")).toString()},
                                               {"share_with", "hash"}, {"expiration", "2030-01-31 00:00:00"}, {"hide_download", 1}}),
            userEntry(QStringLiteral("U1"), QStringLiteral("b/ob?x"), QStringLiteral("Bob")),
            entry(QStringLiteral("E1"), 4, {{"share_with", "x@example.org"}, {"share_with_displayname", "x@example.org"}, {"permissions", 4}}),
            entry(QStringLiteral("T1"), 7, {{"share_with", "circle-1"}, {"share_with_displayname", "Team"}, {"permissions", 31}}),
        });
        auto m = load(path(item));
        const int row = m->rowOfId(id);
        QVERIFY2(row >= 0, qPrintable(id));
        QCOMPARE(m->value(row, "shareId").toString(), id);
        QCOMPARE(m->share(id)->getId(), id);
        const QString fileId = fileIdOf(QStringLiteral("alice/a.txt"));
        QStringList names;
        for (const QByteArray &name : (*m)->roleNames())
            names.append(QString::fromLatin1(name));
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            // Checked before the value is read: many expected values are empty, and a misspelled
            // or unpublished role could otherwise pass for one.
            QVERIFY2(it.key() == QLatin1String("display") || names.contains(it.key()), qPrintable(it.key()));
            QVariant want = it.value();
            if (want.typeId() == QMetaType::QString)
                want = want.toString().replace(QLatin1String("FILEID"), fileId);
            const QVariant got = m->value(row, it.key().toLatin1());
            // This role holds a value of the enum type while the table has plain integers, so both
            // sides are compared as numbers.
            if (it.key() == QLatin1String("currentPermissionMode")) {
                QCOMPARE(got.toInt(), want.toInt());
                continue;
            }
            // QVariant's comparison takes the stored type into account, so the table also fixes
            // what QML receives: a QUrl for a real link, but a QString for the internal one.
            QVERIFY2(got == want, qPrintable(it.key() + QStringLiteral(": ") + got.toString() + QStringLiteral(" != ") + want.toString()));
        }
        // The table names every published role but "share" and "shareId", checked above, and the display text.
        const auto published = std::count_if(names.cbegin(), names.cend(),
            [&](const QString &name) { return (*m)->roleNames().key(name.toLatin1()) >= Qt::UserRole; });
        // Guards against a role added without a test. The expected map has 23 keys; display is
        // below Qt::UserRole and does not count, while share and shareId do, which gives 23 - 1 +
        // 2 = 24 published roles.
        QCOMPARE(qsizetype(expected.size() + 1), qsizetype(published));
    }

    // Enforced expiry by share type: links and e-mail follow the public rule, users, groups and teams the internal one.
    void expiryEnforcement_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("days"); // -1: not enforced
        QTest::addColumn<bool>("passwordEnforced");
        QTest::newRow("link") << "L1" << 7 << true;
        // An e-mail share takes its expiry from the public rule but not its password rule: the
        // enforced link password below leaves it false. E-mail passwords have a capability of
        // their own, used in emailShareAsksForAPassword().
        QTest::newRow("e-mail") << "E1" << 7 << false;
        QTest::newRow("user") << "U1" << 3 << false;
        QTest::newRow("team") << "T1" << 3 << false;
        // The remote rule below has nine days but is not enforced. The flag decides, so the days
        // must not appear as a maximum.
        QTest::newRow("federated, not enforced") << "R1" << -1 << false;
        QTest::newRow("internal link") << ShareModel::internalLinkShareId << -1 << false;
    }
    void expiryEnforcement()
    {
        QFETCH(QString, id);
        QFETCH(int, days);
        QFETCH(bool, passwordEnforced);
        _f.state->account()->setCapabilities(sharingCapabilities({{"public", QJsonObject{{"enabled", true},
            {"password", QJsonObject{{"enforced", true}}},
            {"expire_date", QJsonObject{{"enforced", true}, {"days", 7}}},
            {"expire_date_internal", QJsonObject{{"enforced", true}, {"days", 3}}},
            {"expire_date_remote", QJsonObject{{"enforced", false}, {"days", 9}}}}}}));
        server().addShares(QJsonArray{entry(QStringLiteral("L1"), 3, {{"token", "t1"}}),
            entry(QStringLiteral("E1"), 4, {{"share_with", "x@example.org"}, {"share_with_displayname", "x"}}),
            userEntry(QStringLiteral("U1"), QStringLiteral("bob"), QStringLiteral("Bob")),
            entry(QStringLiteral("T1"), 7, {{"share_with", "circle-1"}, {"share_with_displayname", "Team"}}),
            entry(QStringLiteral("R1"), 6, {{"share_with", "eve@remote"}, {"share_with_displayname", "Eve"}})});
        auto m = load(path(QStringLiteral("a.txt")));
        const int row = m->rowOfId(id);
        QVERIFY(row >= 0);
        QCOMPARE(m->value(row, "expireDateEnforced").toBool(), days >= 0);
        // The limit is counted from the local current date and then expressed as midnight UTC of
        // the resulting day, the same form as the expiry role. Where nothing is enforced the role
        // is 0 rather than invalid.
        const qint64 maximum = days < 0 ? 0 : QDate::currentDate().addDays(days).startOfDay(Qt::UTC).toMSecsSinceEpoch();
        QCOMPARE(m->value(row, "enforcedMaximumExpireDate").toLongLong(), maximum);
        QCOMPARE(m->value(row, "passwordEnforced").toBool(), passwordEnforced);
    }

    void permissionMode_data()
    {
        QTest::addColumn<int>("permissions");
        QTest::addColumn<int>("mode");
        // File drop is 4 alone; upload and editing needs 1 + 2 + 4 + 8 = 15, and 31 merely adds
        // the share bit. 3 and 19 allow changes to the file but lack create and delete, so they
        // fall back to view-only.
        QTest::newRow("4") << 4 << int(ShareModel::ModeFileDropOnly);
        QTest::newRow("15") << 15 << int(ShareModel::ModeUploadAndEditing);
        QTest::newRow("31") << 31 << int(ShareModel::ModeUploadAndEditing);
        QTest::newRow("1") << 1 << int(ShareModel::ModeViewOnly);
        QTest::newRow("3") << 3 << int(ShareModel::ModeViewOnly);
        QTest::newRow("17") << 17 << int(ShareModel::ModeViewOnly);
        QTest::newRow("19") << 19 << int(ShareModel::ModeViewOnly);
    }
    void permissionMode()
    {
        QFETCH(int, permissions);
        QFETCH(int, mode);
        server().addShares(QJsonArray{userEntry(QStringLiteral("P"), QStringLiteral("bob"), QStringLiteral("Bob"), permissions)});
        auto m = load(path(QStringLiteral("a.txt")));
        const QVariant value = m->value(m->rowOfId(QStringLiteral("P")), "currentPermissionMode");
        // Read as the enum and not as an integer, since the variant must convert to the type the
        // QML interface works with.
        QCOMPARE(value.value<ShareModel::SharePermissionsMode>(), ShareModel::SharePermissionsMode(mode));
    }

    void sharedWithMe_data()
    {
        QTest::addColumn<QString>("owner");
        QTest::addColumn<int>("days");
        QTest::addColumn<bool>("displayOwner");
        QTest::addColumn<QString>("remaining");
        QTest::newRow("tomorrow") << "bob" << 1 << true << "1 day";
        QTest::newRow("today") << "bob" << 0 << true << "Today";
        // An expiry in the past is not shown as a negative number of days; it reads the same as
        // one that ends today.
        QTest::newRow("past") << "bob" << -3 << true << "Today";
        QTest::newRow("in five days") << "bob" << 5 << true << "5 days";
        // The owner is the user, so nothing was received from anybody: no owner is shown and the
        // remaining time stays empty although the share has an expiry date.
        QTest::newRow("my own share") << "alice" << 5 << false << "";
    }
    void sharedWithMe()
    {
        QFETCH(QString, owner);
        QFETCH(int, days);
        QFETCH(bool, displayOwner);
        QFETCH(QString, remaining);
        // Built relative to the current date so that the texts stay right on any day, in the date
        // and time form the server uses.
        const QString expiry = QDate::currentDate().addDays(days).toString(Qt::ISODate) + QStringLiteral(" 00:00:00");
        server().addShares(QJsonArray{entry(QStringLiteral("W"), 0, {{"uid_owner", owner}, {"displayname_owner", "Bob <b>B</b>"},
                                                                       {"uid_file_owner", owner}, {"share_with", alice},
                                                                       {"share_with_displayname", "Alice"}, {"expiration", expiry}})});
        auto m = load(path(QStringLiteral("a.txt")));
        // One column serves both checks: with an owner to show, this entry also has an expiry, and
        // with none, neither may be reported.
        QCOMPARE((*m)->displayShareOwner(), displayOwner);
        QCOMPARE((*m)->sharedWithMeExpires(), displayOwner);
        QCOMPARE((*m)->sharedWithMeRemainingTimeString(), remaining);
        if (displayOwner) {
            // The markup in the name has to come through unchanged. The model passes on raw text,
            // so escaping it is up to whoever displays it.
            QCOMPARE((*m)->shareOwnerDisplayName(), QStringLiteral("Bob <b>B</b>"));
            QCOMPARE((*m)->shareOwnerAvatar(),
                QStringLiteral("image://avatars/user-id=bob/local-account:") + _f.server.account->displayName());
        }
    }

    // Recipients with one display text are told apart by their ids, keyed by share so that removing any
    // member leaves the others right.
    void sameNameSuffix_data()
    {
        QTest::addColumn<QString>("removed");
        QTest::newRow("first") << "S1";
        QTest::newRow("middle") << "S2";
        QTest::newRow("last") << "S3";
    }
    void sameNameSuffix()
    {
        QFETCH(QString, removed);
        // Olga stands between the three Sams so that rows and duplicates do not line up. A suffix
        // remembered by row number would move to the wrong person when a row above it goes.
        server().addShares(QJsonArray{userEntry(QStringLiteral("S1"), QStringLiteral("sam1"), QStringLiteral("Sam")),
            userEntry(QStringLiteral("O"), QStringLiteral("olga"), QStringLiteral("Olga")),
            userEntry(QStringLiteral("S2"), QStringLiteral("sam2"), QStringLiteral("Sam")),
            userEntry(QStringLiteral("S3"), QStringLiteral("sam3"), QStringLiteral("Sam"))});
        auto m = load(path(QStringLiteral("a.txt")));
        QCOMPARE(m->text(QStringLiteral("S1")), QStringLiteral("Sam (sam1)"));
        QCOMPARE(m->text(QStringLiteral("S2")), QStringLiteral("Sam (sam2)"));
        QCOMPARE(m->text(QStringLiteral("S3")), QStringLiteral("Sam (sam3)"));
        QCOMPARE(m->text(QStringLiteral("O")), QStringLiteral("Olga"));

        // The QVERIFY inside leaves the lambda and not the test, so a deletion that times out is
        // recorded as a failure while the checks after it still run.
        auto removeShare = [&](const QString &id) {
            (*m)->deleteShare(m->share(id));
            QVERIFY(waitUntil([&] { return m->rowOfId(id) < 0; }, 10000));
        };
        removeShare(removed);
        QStringList left{QStringLiteral("S1"), QStringLiteral("S2"), QStringLiteral("S3")};
        left.removeOne(removed);
        // Two Sams remain, so both keep their suffix. The expected user id comes from the share
        // id: S2 gives "2" and so sam2.
        for (const QString &id : left)
            QCOMPARE(m->text(id), QStringLiteral("Sam (sam%1)").arg(id.mid(1)));
        QCOMPARE(m->text(QStringLiteral("O")), QStringLiteral("Olga"));

        // With the second Sam removed the last one is unique, and the suffix must disappear from a
        // row that was not itself touched. The two sharees left are that Sam and Olga.
        removeShare(left.takeFirst());
        QCOMPARE(m->text(left.first()), QStringLiteral("Sam"));
        QCOMPARE(m->text(QStringLiteral("O")), QStringLiteral("Olga"));
        QCOMPARE((*m)->sharees().size(), 2);
    }

    // --- editing ----------------------------------------------------------------------------------------------------

    void toggles_data()
    {
        QTest::addColumn<int>("permissions");
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("sent"); // -1: nothing
        // Toggles change a single bit and keep the rest: 17 + 2 = 19 and 31 - 2 = 29 for editing,
        // 1 + 16 = 17 and 31 - 16 = 15 for resharing.
        QTest::newRow("allow editing 17") << 17 << "editing on" << 19;
        QTest::newRow("forbid editing 31") << 31 << "editing off" << 29;
        QTest::newRow("allow resharing 1") << 1 << "resharing on" << 17;
        QTest::newRow("forbid resharing 31") << 31 << "resharing off" << 15;
        // Presets replace the whole sum instead of changing a bit: mode 1 sends 15, mode 2 sends 4
        // and mode 0 sends 1. Going from 31 to file drop therefore loses the share bit too.
        QTest::newRow("preset upload and editing") << 1 << "mode 1" << 15;
        QTest::newRow("preset file drop") << 31 << "mode 2" << 4;
        QTest::newRow("preset view only") << 15 << "mode 0" << 1;
        // 15 already is mode 1, so there is nothing to change. The in-progress flag must stay down
        // as well, since no answer would come to lower it again.
        QTest::newRow("current mode sends nothing") << 15 << "mode 1" << -1;
    }
    void toggles()
    {
        QFETCH(int, permissions);
        QFETCH(QString, action);
        QFETCH(int, sent);
        server().addShares(QJsonArray{userEntry(QStringLiteral("P"), QStringLiteral("bob"), QStringLiteral("Bob"), permissions)});
        auto m = load(path(QStringLiteral("a.txt")));
        const int row = m->rowOfId(QStringLiteral("P"));
        const QVariant share = m->value(row, "share");
        QSignalSpy changed(m->model.get(), &QAbstractItemModel::dataChanged);
        if (action.startsWith(QLatin1String("editing")))
            (*m)->toggleShareAllowEditingFromQml(share, action.endsWith(QLatin1String("on")));
        else if (action.startsWith(QLatin1String("resharing")))
            (*m)->toggleShareAllowResharingFromQml(share, action.endsWith(QLatin1String("on")));
        else
            (*m)->changePermissionModeFromQml(share, ShareModel::SharePermissionsMode(action.right(1).toInt()));
        if (sent < 0) {
            QTest::qWait(200);
            QCOMPARE(requestsTo(server(), "PUT").size(), 0);
            QVERIFY(!m->value(row, "isSharePermissionChangeInProgress").toBool());
            return;
        }
        // Set before the call returns, so the view can block its switches at once. The check comes
        // before the event loop runs again and no answer can have arrived yet.
        QVERIFY(m->value(row, "isSharePermissionChangeInProgress").toBool());
        QVERIFY(waitUntil([&] { return !m->value(row, "isSharePermissionChangeInProgress").toBool(); }, 10000));
        QCOMPARE(lastFormOf(server(), "PUT").value(QStringLiteral("permissions")), QString::number(sent));
        QCOMPARE(m->share(QStringLiteral("P"))->getPermissions().toInt(), sent);
        // Editing is bit 2 of what was sent: 19 and 15 contain it, while 29, 17, 4 and 1 do not.
        QCOMPARE(m->value(row, "editingAllowed").toBool(), bool(sent & 2));
    }

    // The in-progress flag is the model's: a second change waits for the first answer, and a refusal ends it too.
    void oneToggleAtATime()
    {
        server().addShares(QJsonArray{userEntry(QStringLiteral("P"), QStringLiteral("bob"), QStringLiteral("Bob"), 17),
            userEntry(QStringLiteral("Q"), QStringLiteral("carl"), QStringLiteral("Carl"), 17)});
        auto m = load(path(QStringLiteral("a.txt")));
        const QVariant p = m->value(m->rowOfId(QStringLiteral("P")), "share");
        const QVariant q = m->value(m->rowOfId(QStringLiteral("Q")), "share");
        (*m)->toggleShareAllowEditingFromQml(p, true);
        (*m)->toggleShareAllowEditingFromQml(q, true);
        // Only P's change is under way, yet Q reports progress too, because the flag belongs to
        // the model and not to the row.
        QVERIFY(m->value(m->rowOfId(QStringLiteral("Q")), "isSharePermissionChangeInProgress").toBool());
        QVERIFY(waitUntil([&] { return !m->value(0, "isSharePermissionChangeInProgress").toBool(); }, 10000));
        // One PUT and Q still at 17: the call for Q made while the flag was up has not gone out.
        // The view has to offer the change again after the answer.
        QCOMPARE(requestsTo(server(), "PUT").size(), 1);
        QCOMPARE(m->share(QStringLiteral("Q"))->getPermissions().toInt(), 17);

        ShareFaults faults;
        faults.refusedFields = QStringList{QStringLiteral("permissions"), QStringLiteral("hideDownload")};
        server().setShareFaults(faults);
        QSignalSpy error(m->model.get(), &ShareModel::serverError);
        (*m)->toggleShareAllowEditingFromQml(q, true);
        // The refusal arrives as an error. If it left the flag up, no later permission change
        // could start, so the flag is checked right after it.
        QVERIFY(error.wait(10000));
        QVERIFY(!m->value(m->rowOfId(QStringLiteral("Q")), "isSharePermissionChangeInProgress").toBool());
        QCOMPARE(m->share(QStringLiteral("Q"))->getPermissions().toInt(), 17);

        server().setShareFaults({});
        (*m)->changePermissionModeFromQml(q, ShareModel::ModeFileDropOnly);
        // A change that goes through proves that the model accepts work again after the refusal,
        // beyond the flag merely reading false.
        QVERIFY(waitUntil([&] { return m->share(QStringLiteral("Q"))->getPermissions().toInt() == 4; }, 10000));
        QVERIFY(!m->value(0, "isSharePermissionChangeInProgress").toBool());
    }

    // A refused hide-download change frees the switch of every link again.
    void refusedHideDownloadFreesTheSwitch()
    {
        server().addShares(QJsonArray{entry(QStringLiteral("L1"), 3, {{"token", "t1"}}), entry(QStringLiteral("L2"), 3, {{"token", "t2"}})});
        auto m = load(path(QStringLiteral("a.txt")));
        ShareFaults faults;
        faults.refusedFields = QStringList{QStringLiteral("hideDownload")};
        server().setShareFaults(faults);
        QSignalSpy error(m->model.get(), &ShareModel::serverError);
        (*m)->toggleHideDownloadFromQml(m->value(m->rowOfId(QStringLiteral("L1")), "share"), true);
        // The switch of L2 is blocked by the change to L1, as with permissions: one hide-download
        // request at a time for the whole model.
        QVERIFY(m->value(m->rowOfId(QStringLiteral("L2")), "isHideDownloadInProgress").toBool());
        QVERIFY(error.wait(10000));
        server().setShareFaults({});
        (*m)->toggleHideDownloadFromQml(m->value(m->rowOfId(QStringLiteral("L2")), "share"), true);
        QVERIFY(waitUntil([&] { return m->value(m->rowOfId(QStringLiteral("L2")), "hideDownload").toBool(); }, 10000));
        // L1's change was refused, so it must keep the server's value and not the one the user
        // asked for.
        QVERIFY(!m->value(m->rowOfId(QStringLiteral("L1")), "hideDownload").toBool());
    }

    // The day sent is the UTC date of the instant QML gives, in every local zone.
    void expiryInEachTimeZone_data()
    {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<int>("offset"); // of the local time from UTC at that instant, in seconds
        QTest::newRow("UTC") << "UTC" << 0;
        QTest::newRow("Kiritimati") << "Pacific/Kiritimati" << 14 * 3600;
        QTest::newRow("Los Angeles") << "America/Los_Angeles" << -8 * 3600;
    }
    void expiryInEachTimeZone()
    {
        QFETCH(QString, zone);
        QFETCH(int, offset);
        // The time zone comes from the TZ variable, which is best set before the process starts.
        // The parent therefore runs this same test row in a child with the zone in its environment
        // and returns; the child goes past this block and does the actual checks.
        if (!ChildProcess::isChild()) {
            ChildProcess::runCurrentTestInChild({{QStringLiteral("TZ"), zone}});
            return;
        }
        // Half an hour before midnight UTC, so the local day can differ: in Kiritimati, 14 hours
        // ahead, it is already 13:30 on 1 February, while in Los Angeles it is 15:30 on 31
        // January.
        const qint64 msecs = QDateTime(QDate(2030, 1, 31), QTime(23, 30), Qt::UTC).toMSecsSinceEpoch();
        // Makes sure the zone took effect. If the variable were ignored, each row would repeat the
        // UTC case and pass without testing anything.
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(msecs).offsetFromUtc(), offset);
        server().addShares(QJsonArray{entry(QStringLiteral("L1"), 3, {{"token", "t1"}})});
        auto m = load(path(QStringLiteral("a.txt")));
        (*m)->setShareExpireDateFromQml(m->value(m->rowOfId(QStringLiteral("L1")), "share"), QVariant(double(msecs)));
        QVERIFY(waitUntil([&] { return m->value(m->rowOfId(QStringLiteral("L1")), "expireDateEnabled").toBool(); }, 10000));
        QCOMPARE(lastFormOf(server(), "PUT").value(QStringLiteral("expireDate")), QStringLiteral("2030-01-31"));
        // The role gives midnight UTC of the stored day, not the 23:30 that was passed in: the
        // time of day is dropped on the way.
        QCOMPARE(m->value(m->rowOfId(QStringLiteral("L1")), "expireDate").toLongLong(),
            QDate(2030, 1, 31).startOfDay(Qt::UTC).toMSecsSinceEpoch());

        // Tomorrow is the local date's.
        (*m)->toggleShareExpirationDateFromQml(m->value(m->rowOfId(QStringLiteral("L1")), "share"), true);
        // Counts to two because the first change above already sent one PUT; the last form is then
        // the one of this toggle.
        QVERIFY(waitUntil([&] { return requestsTo(server(), "PUT").size() == 2; }, 10000));
        QCOMPARE(lastFormOf(server(), "PUT").value(QStringLiteral("expireDate")),
            QDate::currentDate().addDays(1).toString(Qt::ISODate));
    }

    // Numbers QML may hand over that name no date send nothing: an empty date would remove the expiry.
    void expiryFromBadNumbers_data()
    {
        QTest::addColumn<QVariant>("msecs");
        // This is 31 December 1969, a real date to QDateTime, so it has to be turned away by its
        // sign.
        QTest::newRow("negative") << QVariant(-86400000.0);
        QTest::newRow("past year 9999") << QVariant(double(QDate(10000, 1, 2).startOfDay(Qt::UTC).toMSecsSinceEpoch()));
        QTest::newRow("NaN") << QVariant(std::numeric_limits<double>::quiet_NaN());
        QTest::newRow("infinity") << QVariant(std::numeric_limits<double>::infinity());
        QTest::newRow("text") << QVariant(QStringLiteral("3/9/2031<script>"));
    }
    void expiryFromBadNumbers()
    {
        QFETCH(QVariant, msecs);
        // The link starts with an expiry date, so a request that cleared it would show in the last
        // check.
        server().addShares(QJsonArray{entry(QStringLiteral("L1"), 3, {{"token", "t1"}, {"expiration", "2030-01-31 00:00:00"}})});
        auto m = load(path(QStringLiteral("a.txt")));
        (*m)->setShareExpireDateFromQml(m->value(m->rowOfId(QStringLiteral("L1")), "share"), msecs);
        QTest::qWait(200);
        QCOMPARE(requestsTo(server(), "PUT").size(), 0);
        QVERIFY(m->value(m->rowOfId(QStringLiteral("L1")), "expireDateEnabled").toBool());
    }

    // Enforced e-mail passwords: the view is asked first, and the share goes out only with the password.
    void emailShareAsksForAPassword()
    {
        _f.state->account()->setCapabilities(sharingCapabilities({{"sharebymail", QJsonObject{{"password", QJsonObject{{"enforced", true}}}}}}));
        auto m = load(path(QStringLiteral("a.txt")));
        QSignalSpy asked(m->model.get(), &ShareModel::requestPasswordForEmailSharee);
        const auto sharee = ShareePtr::create(QStringLiteral("x@example.org"), QStringLiteral("X"), Sharee::Email);
        (*m)->createNewUserGroupShareFromQml(QVariant::fromValue(sharee));
        // Checked without waiting, since the signal is emitted during the call. It carries the
        // very sharee that was passed in, which the view hands back together with the password.
        QCOMPARE(asked.count(), 1);
        QCOMPARE(asked.first().first().value<ShareePtr>(), sharee);
        QTest::qWait(100);
        QCOMPARE(requestsTo(server(), "POST").size(), 0);

        (*m)->createNewUserGroupShareWithPasswordFromQml(QVariant::fromValue(sharee), QStringLiteral("Secret-123"));
        QVERIFY(waitUntil([&] { return m->rowOfType(ShareModel::ShareTypeEmail) >= 0; }, 10000));
        const QMap<QString, QString> form = lastFormOf(server(), "POST");
        QCOMPARE(form.value(QStringLiteral("shareType")), QStringLiteral("4"));
        QCOMPARE(form.value(QStringLiteral("password")), QStringLiteral("Secret-123"));
        // Here the e-mail rule is enforced, so the row says so, in contrast to the e-mail case of
        // expiryEnforcement(), where just the link password was.
        QVERIFY(m->value(m->rowOfType(ShareModel::ShareTypeEmail), "passwordEnforced").toBool());
    }

    // Inside an encrypted folder a recipient leaves the folder's metadata before the share goes; when the
    // metadata cannot be changed the share stays. Links are deleted directly.
    void deleteInEncryptedFolder()
    {
        server().addShares(QJsonArray{userEntry(QStringLiteral("U"), QStringLiteral("bob"), QStringLiteral("Bob"), 19, QStringLiteral("/enc")),
            entry(QStringLiteral("L"), 3, {{"token", "t"}, {"path", "/enc"}, {"file_target", "/enc"}, {"permissions", 4}})});
        TestKeychain keychain;
        keychain.install();
        auto m = load(path(QStringLiteral("enc")));
        QVERIFY(m->rowOfId(QStringLiteral("U")) >= 0);
        QSignalSpy error(m->model.get(), &ShareModel::serverError);
        LogCapture log(QStringLiteral("com.quillmere.sharemodel"));
        (*m)->deleteShare(m->share(QStringLiteral("U")));
        // The metadata step fails in this setup, and that ends the removal. Deleting the share
        // first would leave a recipient in the metadata with no share to retry from, so no DELETE
        // may have been sent at this point.
        QVERIFY(error.wait(10000));
        QVERIFY(log.contains(QStringLiteral("Could not remove share from E2EE folder's metadata!")));
        QCOMPARE(requestsContaining(server(), "DELETE", "/shares/"), 0);
        QVERIFY(m->rowOfId(QStringLiteral("U")) >= 0);
        QCOMPARE(m->text(QStringLiteral("L")), QStringLiteral("Secure file drop link"));

        (*m)->deleteShare(m->share(QStringLiteral("L")));
        // A link has no recipient in the metadata, so this deletion goes straight to the server.
        // As it was the folder's last link, the secure file drop placeholder comes back.
        QVERIFY(waitUntil([&] { return m->rowOfId(QStringLiteral("L")) < 0; }, 10000));
        QCOMPARE(requestsContaining(server(), "DELETE", "/shares/L"), 1);
        QVERIFY(m->rowOfType(ShareModel::ShareTypeSecureFileDropPlaceholderLink) >= 0);
    }

    // A password this client set shows until the server refuses it.
    void refusedPasswordEmptiesTheRole()
    {
        server().addShares(QJsonArray{entry(QStringLiteral("L1"), 3, {{"token", "t1"}})});
        auto m = load(path(QStringLiteral("a.txt")));
        const QVariant share = m->value(m->rowOfId(QStringLiteral("L1")), "share");
        (*m)->setSharePasswordFromQml(share, QStringLiteral("First-pass1"));
        QVERIFY(waitUntil([&] { return m->value(m->rowOfId(QStringLiteral("L1")), "passwordProtectEnabled").toBool(); }, 10000));
        // The server does not return passwords, so the text shown is the one the client remembered
        // from its own change.
        QCOMPARE(m->value(m->rowOfId(QStringLiteral("L1")), "password").toString(), QStringLiteral("First-pass1"));

        ShareFaults faults;
        faults.refusedFields = QStringList{QStringLiteral("password")};
        server().setShareFaults(faults);
        QSignalSpy refused(m->model.get(), &ShareModel::passwordSetError);
        (*m)->setSharePasswordFromQml(share, QStringLiteral("Second-pass2"));
        QVERIFY(refused.wait(10000));
        QCOMPARE(refused.first().at(0).toString(), QStringLiteral("L1"));
        // After the refusal the role is invalid and does not fall back to First-pass1, so the view
        // shows neither the refused text nor the earlier one.
        QVERIFY(!m->value(m->rowOfId(QStringLiteral("L1")), "password").isValid());
    }

    // --- passwords --------------------------------------------------------------------------------------------------

    void generatedPasswords()
    {
        ShareModel model;
        LogCapture log;
        const QRegularExpression digit(QStringLiteral("[0-9]"));
        const QRegularExpression upper(QStringLiteral("[A-Z]"));
        const QRegularExpression lower(QStringLiteral("[a-z]"));
        const QString special = QStringLiteral(u"\u00aa\u00ba\\/|\"'*+-_\u00b4\u00a8{}\u00b7#$%&()=[]<>;:@~");
        QSet<QString> seen;
        // Many runs, because a generator that leaves out a kind of character now and then, or
        // misses the length of 24 to 28 at the edge, would pass a handful of tries.
        for (int run = 0; run < 10000; ++run) {
            const QString password = model.generatePassword();
            QVERIFY2(password.size() >= 24 && password.size() <= 28, qPrintable(password));
            QVERIFY2(password.contains(digit) && password.contains(upper) && password.contains(lower), qPrintable(password));
            QVERIFY2(std::any_of(password.cbegin(), password.cend(), [&](QChar c) { return special.contains(c); }),
                qPrintable(password));
            seen.insert(password);
        }
        // A set drops duplicates, so the full size means that no two runs gave the same password.
        QCOMPARE(seen.size(), 10000);
        // The capture covers the whole loop, so a line that logged any of the generated passwords
        // would be found here.
        for (const QString &line : log.formatted()) {
            for (const QString &password : std::as_const(seen))
                QVERIFY(!line.contains(password));
        }
    }

    // Without randomness there is no password: nothing is generated, sent or removed.
    void failingRandomFailsClosed()
    {
        server().addShares(QJsonArray{entry(QStringLiteral("L1"), 3, {{"token", "t1"}, {"share_with", "hash"}})});
        auto m = load(path(QStringLiteral("a.txt")));
        QSignalSpy error(m->model.get(), &ShareModel::serverError);
        // Created after the load, so that the model is set up with working randomness; it stays in
        // force until the function returns.
        FailingRandom failing;
        QCOMPARE((*m)->generatePassword(), QString());
        QCOMPARE(error.count(), 1);
        QVERIFY(!error.first().at(1).toString().isEmpty());
        (*m)->toggleSharePasswordProtectFromQml(m->value(m->rowOfId(QStringLiteral("L1")), "share"), true);
        // Turning protection on needs a generated password, so it ends in the second error instead
        // of a request with an empty password, which would lift the protection L1 has.
        QCOMPARE(error.count(), 2);
        // With this capability a new link is to get a password too, so createNewLinkShare() also
        // depends on the generator and must send no POST.
        _f.state->account()->setCapabilities(sharingCapabilities({{"public", QJsonObject{{"enabled", true},
            {"password", QJsonObject{{"askForOptionalPassword", true}}}}}}));
        (*m)->createNewLinkShare();
        QTest::qWait(200);
        QCOMPARE(requestsTo(server(), "PUT").size(), 0);
        QCOMPARE(requestsTo(server(), "POST").size(), 0);
        QVERIFY(m->value(m->rowOfId(QStringLiteral("L1")), "passwordProtectEnabled").toBool());
    }

    // --- sorted model -----------------------------------------------------------------------------------------------

    void sortedOrder()
    {
        const AccountPtr account = _f.server.account;
        // Builds a share without any server. The sharee is null unless a recipient is given, as
        // for the synthetic rows, and its type reuses the number of the share type, so the two
        // enums have to agree.
        auto plain = [&](const QString &id, Share::ShareType type, const QString &with = {}, const QString &name = {}) {
            return SharePtr::create(account, id, alice, alice, QStringLiteral("Alice"), QStringLiteral("/a.txt"), type, false,
                Share::PermissionRead, with.isEmpty() ? ShareePtr() : ShareePtr::create(with, name, Sharee::Type(int(type))));
        };
        // Links need the derived class because their order comes from the label, which a plain
        // Share does not carry.
        auto link = [&](const QString &id, const QString &label) {
            return SharePtr(QSharedPointer<LinkShare>::create(account, id, alice, alice, QStringLiteral("Alice"),
                QStringLiteral("/a.txt"), QString(), QString(), Share::PermissionRead, false, QUrl(), QDate(), QString(), label, false));
        };
        // A plain item model is enough as a source: the share in ShareRole is what the proxy sorts
        // by, and the display text here is just the id that names the row in the result.
        QStandardItemModel source;
        const QList<SharePtr> shares{plain(QStringLiteral("internal"), Share::TypeInternalLink), link(QStringLiteral("link b"), QStringLiteral("b")),
            plain(QStringLiteral("room"), Share::TypeRoom, QStringLiteral("r"), QStringLiteral("Room")),
            plain(QStringLiteral("user anna"), Share::TypeUser, QStringLiteral("anna"), QStringLiteral("anna")),
            plain(QStringLiteral("group Alpha"), Share::TypeGroup, QStringLiteral("alpha"), QStringLiteral("Alpha")),
            plain(QStringLiteral("drop"), Share::TypeSecureFileDropPlaceholderLink),
            link(QStringLiteral("link a"), QStringLiteral("a")),
            plain(QStringLiteral("user Zed"), Share::TypeUser, QStringLiteral("zed"), QStringLiteral("Zed")),
            plain(QStringLiteral("email"), Share::TypeEmail, QStringLiteral("m@x"), QStringLiteral("m@x")),
            plain(QStringLiteral("placeholder"), Share::TypePlaceholderLink)};
        for (const SharePtr &share : shares) {
            auto *item = new QStandardItem(share->getId());
            item->setData(QVariant::fromValue(share), ShareModel::ShareRole);
            // appendRow() passes ownership of the item to the source model.
            source.appendRow(item);
        }
        OpenSortedShareModel sorted;
        // No sort() call follows, so the proxy has to bring its rows into order by itself once it
        // has a source.
        sorted.setSourceModel(&source);
        QStringList order;
        for (int row = 0; row < sorted.rowCount(); ++row)
            order.append(sorted.index(row, 0).data().toString());
        // Type comes first, then text: Zed stands before anna because capitals sort before small
        // letters, and the group Alpha follows both since users come before groups. The internal
        // link is last, while the other synthetic rows stand among the links.
        QCOMPARE(order, (QStringList{QStringLiteral("placeholder"), QStringLiteral("link a"), QStringLiteral("link b"),
                            QStringLiteral("drop"), QStringLiteral("user Zed"), QStringLiteral("user anna"),
                            QStringLiteral("group Alpha"), QStringLiteral("email"), QStringLiteral("room"), QStringLiteral("internal")}));

        // A row without a share sorts neither before nor after anything.
        auto *empty = new QStandardItem(QStringLiteral("null"));
        empty->setData(QVariant::fromValue(SharePtr()), ShareModel::ShareRole);
        source.appendRow(empty);
        const QModelIndex nullRow = source.index(source.rowCount() - 1, 0);
        // Asked through lessThan() in both directions, with source indexes as the proxy uses them.
        // If a null share came before something in one direction and also after it in the other,
        // the order would contradict itself and sorting could give arbitrary results. The null row
        // itself, the last one, is left out.
        for (int row = 0; row < source.rowCount() - 1; ++row) {
            QVERIFY(!sorted.lessThan(nullRow, source.index(row, 0)));
            QVERIFY(!sorted.lessThan(source.index(row, 0), nullRow));
        }
        QVERIFY(!sorted.lessThan(QModelIndex(), source.index(0, 0)));
    }

    // A label accepted by the server moves its link among the links.
    void labelChangeResorts()
    {
        server().addShares(QJsonArray{entry(QStringLiteral("L1"), 3, {{"token", "t1"}, {"label", "b"}}),
            entry(QStringLiteral("L2"), 3, {{"token", "t2"}, {"label", "c"}})});
        auto m = load(path(QStringLiteral("a.txt")));
        // Declared after the loaded model and so destroyed before it, which keeps the proxy's
        // source alive for as long as the proxy exists.
        SortedShareModel sorted;
        sorted.setSourceModel(m->model.get());
        auto order = [&] {
            QStringList ids;
            for (int row = 0; row < sorted.rowCount(); ++row)
                ids.append(sorted.index(row, 0).data(ShareModel::ShareIdRole).toString());
            return ids;
        };
        // No placeholder appears because the item has links; the internal link stays at the end.
        QCOMPARE(order(), (QStringList{QStringLiteral("L1"), QStringLiteral("L2"), ShareModel::internalLinkShareId}));
        (*m)->setLinkShareLabelFromQml(m->value(m->rowOfId(QStringLiteral("L2")), "share"), QStringLiteral("a"));
        // The new label "a" comes before "b", so L2 moves to the top. Nothing here asks for a new
        // sort: the change the source model reports after the server's answer has to be enough.
        QVERIFY(waitUntil([&] { return order().first() == QLatin1String("L2"); }, 10000));
        QCOMPARE(m->text(QStringLiteral("L2")), QStringLiteral("Share link (a)"));
    }
};

// Provides main() and runs the private slots above as tests. Since the class with Q_OBJECT is
// defined in this source file and not in a header, its moc output has to be included after it.
QTEST_MAIN(TestShareModel)
#include "tst_sharemodel.moc"
