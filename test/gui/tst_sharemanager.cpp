// The share objects and their manager against the test server: the listing and its three kinds of share,
// fallback links, hostile entries, setters that keep only what the server accepted, links refused without
// password, the permissions of a reshare, and the sync folders told about a share's path.
#include "filedetails/sharemanager.h"
#include "updatee2eefolderusersmetadatajob.h"

#include "folderfixture.h"
#include "logcapture.h"
#include "testkeychain.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace TWC;

namespace {

// Wraps data in the OCS envelope with status code 200, so parseShares can be fed directly without
// a request. The data may be any JSON value, including ones that are no listing at all.
QJsonDocument listing(const QJsonValue &data)
{
    return QJsonDocument(QJsonObject{{"ocs", QJsonObject{{"meta", QJsonObject{{"statuscode", 200}}}, {"data", data}}}});
}

// A share of /Docs/a.txt with plausible defaults. Values in extra replace a default of the same
// key, so a test can also spoil one: {"share_type", "0"} turns the number into text. The id is a
// JSON value because servers send it as a number or a string, and one test needs null.
QJsonObject entry(const QJsonValue &id, int type, const QJsonObject &extra = {})
{
    QJsonObject object{{"id", id}, {"share_type", type}, {"uid_owner", "alice"}, {"uid_file_owner", "alice"},
        {"displayname_owner", "Alice"}, {"path", "/Docs/a.txt"}, {"permissions", 1}, {"token", "tok"}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

} // namespace

// All tests use one server and one account. Shares stay on the server from test to test, while
// faults and recorded requests are reset before each one, so a test finds its own share by id
// rather than by counting, except testFetchKinds, which runs first.
class TestShareManager : public QObject {
    Q_OBJECT

    FolderFixture _f;
    // Holds the local directories of the sync folders that some tests define; it is deleted with
    // the test object.
    QTemporaryDir _home;

    AccountPtr account() const { return _f.server.account; }
    TestServer &server() { return _f.server.server; }

    // A new link share of /Docs/a.txt, made through the manager.
    QSharedPointer<LinkShare> makeLink()
    {
        ShareManager manager(account());
        QSignalSpy created(&manager, &ShareManager::linkShareCreated);
        manager.createLinkShare(QStringLiteral("/Docs/a.txt"), QStringLiteral("first"), {});
        // A timeout gives a null pointer, which each caller checks before using the link.
        if (!created.wait(10000))
            return {};
        // The shared pointer is copied out of the recorded signal, so the share stays alive after
        // the spy and the local manager are gone.
        return created.first().first().value<QSharedPointer<LinkShare>>();
    }

    // Reads the server's own copy of a share, to tell a value that was really saved from one only
    // kept in the object. Ids are compared as text, so a stored number 42 matches "42". An empty
    // object means the server has no such share.
    QJsonObject stored(const QString &id)
    {
        for (const QJsonObject &share : server().shares()) {
            if (share.value("id").toVariant().toString() == id)
                return share;
        }
        return {};
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_f.start());
        QVERIFY(_f.server.writeFile(QStringLiteral("alice/Docs/a.txt"), "a"));
        QVERIFY(_f.server.writeFile(QStringLiteral("alice/Shared/x.txt"), "x"));
        // Folders added later must not sync by themselves, since a run could change the journal
        // records whose etags are checked.
        _f.folderMan->setSyncEnabled(false);
        // The version a connection check would have read: links without url get the current form.
        account()->setServerVersion(QStringLiteral("30.0.4"));
    }

    // Runs before each test and each data row. With the request log empty, request counts and the
    // last form sent speak of the current test alone. Shares are left in place.
    void init()
    {
        server().setShareFaults({});
        server().clearRequests();
    }

    // Seeded shares as another server writes them: string ids, another file owner, no url, a time of day.
    void testFetchKinds()
    {
        // One share of each kind: type 3 becomes a LinkShare, type 0 a UserGroupShare, and type 7
        // a plain Share that is neither.
        server().addShares(QJsonArray{
            entry("s-link", 3, {{"share_with", "hash"}, {"name", "Link"}, {"expiration", "2030-01-31 12:00:00"}}),
            entry(42, 0, {{"share_with", "bob"}, {"share_with_displayname", "Bob"}, {"uid_file_owner", "carol"},
                              {"note", "hi"}, {"expiration", "2031-02-03 00:00:00"}}),
            entry(43, 7, {{"share_with", "circle-1"}, {"share_with_displayname", "Team"}}),
        });
        ShareManager manager(account());
        QSignalSpy fetched(&manager, &ShareManager::sharesFetched);
        QSignalSpy error(&manager, &ShareManager::serverError);
        manager.fetchShares(QStringLiteral("/Docs/a.txt"));
        QVERIFY(fetched.wait(10000));
        QCOMPARE(error.count(), 0);
        const auto shares = fetched.first().first().value<QList<SharePtr>>();
        // Exact only while no other share of /Docs/a.txt exists. makeLink adds such shares and
        // they are never removed by its callers, so this test has to stay ahead of them.
        QCOMPARE(shares.size(), 3);
        const auto link = shares.at(0).dynamicCast<LinkShare>();
        QVERIFY(link);
        QCOMPARE(link->getId(), QStringLiteral("s-link"));
        QCOMPARE(link->getName(), QStringLiteral("Link"));
        // For a link, a filled share_with stands for a password. The entry in testFallbackLink has
        // none and reads as unprotected.
        QVERIFY(link->isPasswordSet());
        // Only the day is kept: "2030-01-31 12:00:00" becomes 31 January 2030.
        QCOMPARE(link->getExpireDate(), QDate(2030, 1, 31));
        // The entry carries a token but no url, so the address is built from the account's own URL
        // and the token.
        QCOMPARE(link->getLink(), QUrl(_f.server.at(QStringLiteral("/index.php/s/tok"))));
        const auto user = shares.at(1).dynamicCast<UserGroupShare>();
        QVERIFY(user);
        QCOMPARE(user->getId(), QStringLiteral("42"));
        QCOMPARE(user->getUidFileOwner(), QStringLiteral("carol"));
        QCOMPARE(user->getShareWith()->format(), QStringLiteral("Bob"));
        QCOMPARE(user->getNote(), QStringLiteral("hi"));
        QCOMPARE(user->getExpireDate(), QDate(2031, 2, 3));
        QVERIFY(!shares.at(2).dynamicCast<LinkShare>() && !shares.at(2).dynamicCast<UserGroupShare>());
        QCOMPARE(shares.at(2)->getShareType(), Share::TypeCircle);
        // A circle's name gets a suffix when formatted, whereas the user above is shown as plain
        // "Bob".
        QCOMPARE(shares.at(2)->getShareWith()->format(), QStringLiteral("Team (team)"));
    }

    // A listing of a path the server does not know is an OCS 404 and still a (empty) listing.
    void testFetchUnknownPath()
    {
        // The signal to expect is sharesFetched with an empty list, so a caller can treat an
        // unknown path like a file that was never shared.
        ShareManager manager(account());
        QSignalSpy fetched(&manager, &ShareManager::sharesFetched);
        manager.fetchShares(QStringLiteral("/nowhere.txt"));
        QVERIFY(fetched.wait(10000));
        QVERIFY(fetched.first().first().value<QList<SharePtr>>().isEmpty());
    }

    // The account's server version decides the form of a link that came without url: 27.0.0 gives
    // the index.php/s path with the token, 7.0.0 the older public.php query. Both keep the /cloud
    // subpath of the account's URL.
    void testFallbackLink_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QUrl>("link");
        QTest::newRow("27.0.0") << QStringLiteral("27.0.0") << QUrl(QStringLiteral("https://host.test/cloud/index.php/s/tok"));
        QTest::newRow("7.0.0") << QStringLiteral("7.0.0") << QUrl(QStringLiteral("https://host.test/cloud/public.php?service=files&t=tok"));
    }
    void testFallbackLink()
    {
        QFETCH(QString, version);
        QFETCH(QUrl, link);
        AccountPtr offline = makeAccount(QUrl(QStringLiteral("https://host.test/cloud")), new FixedLoginCredentials("u", "p"));
        offline->setServerVersion(version);
        ShareManager manager(offline);
        // parseShares works on the document alone, so this account never has to reach its made-up
        // host.
        const auto shares = manager.parseShares(listing(QJsonArray{entry(1, 3)}));
        QCOMPARE(shares.size(), 1);
        QCOMPARE(shares.first().dynamicCast<LinkShare>()->getLink(), link);
        QVERIFY(!shares.first()->isPasswordSet());
    }

    // Hostile entries are left out or read safely; the other entries of the listing stay.
    void testHostileEntries_data()
    {
        QTest::addColumn<QJsonValue>("data");
        QTest::addColumn<QStringList>("ids");
        // An object where the array belongs yields an empty list.
        QTest::newRow("data not an array") << QJsonValue(QJsonObject{{"id", 1}}) << QStringList();
        QTest::newRow("null id") << QJsonValue(QJsonArray{entry(QJsonValue::Null, 0), entry(2, 0)}) << QStringList{"2"};
        QTest::newRow("textual share_type") << QJsonValue(QJsonArray{entry(1, 0, {{"share_type", "0"}}), entry(2, 3)}) << QStringList{"2"};
        // 1 << 40 is 1099511627776, far beyond a 32-bit int. The entry is dropped rather than kept
        // with a cut-off permission value.
        QTest::newRow("huge permissions") << QJsonValue(QJsonArray{entry(1, 0, {{"permissions", double(1LL << 40)}}), entry(2, 0)})
                                          << QStringList{"2"};
        // An id of 1e101 and a type of 0.5 are no usable integers, so both entries go. Type 93 is
        // unknown but a whole number, and that entry stays.
        QTest::newRow("huge id, fractional type") << QJsonValue(QJsonArray{entry(1e101, 0), entry(3, 0, {{"share_type", 0.5}}), entry(4, 93)})
                                                  << QStringList{"4"};
        QTest::newRow("entry not an object") << QJsonValue(QJsonArray{"x", 5, entry(2, 1)}) << QStringList{"2"};
        // Here the entry survives: an impossible date only leaves the share without an expiry
        // date.
        QTest::newRow("bad date, odd url") << QJsonValue(QJsonArray{entry(9, 3, {{"expiration", "2030-13-45"}, {"url", "javascript:x"}})})
                                           << QStringList{"9"};
    }
    void testHostileEntries()
    {
        QFETCH(QJsonValue, data);
        QFETCH(QStringList, ids);
        ShareManager manager(account());
        QStringList got;
        const auto shares = manager.parseShares(listing(data));
        for (const SharePtr &share : shares)
            got << share->getId();
        // Compares the order too: the surviving shares keep the order of the listing.
        QCOMPARE(got, ids);
        if (QTest::currentDataTag() == QByteArray("bad date, odd url")) {
            const auto link = shares.first().dynamicCast<LinkShare>();
            QVERIFY(link->getExpireDate().isNull());
            // Kept as the server sent it; nothing here opens it.
            QCOMPARE(link->getLink(), QUrl(QStringLiteral("javascript:x")));
        }
    }

    // Each setter stores the value once the server accepted it, and the server holds it too.
    void testLinkSetters()
    {
        const auto link = makeLink();
        QVERIFY(link);
        QCOMPARE(link->getName(), QStringLiteral("first"));
        QVERIFY(!link->getLink().isEmpty());

        // Each spy is made before its setter is called. The getter is read only after the signal,
        // because the object takes over the new value when the server's answer arrives, not when
        // the setter returns.
        QSignalSpy name(link.data(), &LinkShare::nameSet);
        link->setName(QStringLiteral("second"));
        QVERIFY(name.wait(10000));
        QCOMPARE(link->getName(), QStringLiteral("second"));
        QCOMPARE(stored(link->getId()).value("name").toString(), QStringLiteral("second"));

        QSignalSpy note(link.data(), &LinkShare::noteSet);
        link->setNote(QStringLiteral("a note"));
        QVERIFY(note.wait(10000));
        QCOMPARE(link->getNote(), QStringLiteral("a note"));

        QSignalSpy hide(link.data(), &LinkShare::hideDownloadSet);
        link->setHideDownload(true);
        QVERIFY(hide.wait(10000));
        QVERIFY(link->getHideDownload());
        // The flag travels as a number: true is stored as 1 on the server.
        QCOMPARE(stored(link->getId()).value("hide_download").toInt(), 1);

        QSignalSpy permissions(link.data(), &Share::permissionsSet);
        link->setPermissions(Share::PermissionRead | Share::PermissionCreate);
        QVERIFY(permissions.wait(10000));
        // Upload by visitors is not a separate setting but follows from the create permission just
        // granted.
        QVERIFY(link->getPublicCanUpload());

        QSignalSpy expiry(link.data(), &LinkShare::expireDateSet);
        link->setExpireDate(QDate(2030, 5, 6));
        QVERIFY(expiry.wait(10000));
        QCOMPARE(link->getExpireDate(), QDate(2030, 5, 6));

        QSignalSpy password(link.data(), &Share::passwordSet);
        link->setPassword(QStringLiteral("pw-1"));
        QVERIFY(password.wait(10000));
        QVERIFY(link->isPasswordSet());
        // An empty password removes the protection. The same spy serves twice, since wait()
        // returns on the next emission after it is called.
        link->setPassword(QString());
        QVERIFY(password.wait(10000));
        QVERIFY(!link->isPasswordSet());
        // The whole form is compared, so removing a password must send an empty password field and
        // nothing besides it.
        QCOMPARE(lastFormOf(server(), "PUT"), (QMap<QString, QString>{{"password", ""}}));
    }

    // A refused change keeps the old value and reports the server's error (the password its own way).
    void testRefusedChange()
    {
        const auto link = makeLink();
        QVERIFY(link);
        ShareFaults faults;
        // The server rejects changes to these two fields only, which lets one link show both ways
        // of reporting a refusal.
        faults.refusedFields = QStringList{"name", "password"};
        server().setShareFaults(faults);
        QSignalSpy error(link.data(), &Share::serverError);
        QSignalSpy name(link.data(), &LinkShare::nameSet);
        link->setName(QStringLiteral("refused"));
        QVERIFY(error.wait(10000));
        QCOMPARE(error.first().at(0).toInt(), 400);
        // No nameSet and the old name: a listener is never told about a change that did not
        // happen.
        QCOMPARE(name.count(), 0);
        QCOMPARE(link->getName(), QStringLiteral("first"));
        QSignalSpy passwordError(link.data(), &Share::passwordSetError);
        link->setPassword(QStringLiteral("pw"));
        QVERIFY(passwordError.wait(10000));
        QVERIFY(!link->isPasswordSet());
        // Still the one error from the name. A refused password comes through passwordSetError and
        // must not raise serverError as well, or it would be reported twice.
        QCOMPARE(error.count(), 1);
    }

    // The date the server settled on wins over the one asked for.
    void testServerDateWins()
    {
        const auto link = makeLink();
        QVERIFY(link);
        ShareFaults faults;
        // The server answers with this date whatever was asked. The setter asks for 1 January
        // 2030, and the share must end up with 4 March 2032.
        faults.answeredExpiration = QStringLiteral("2032-03-04 00:00:00");
        server().setShareFaults(faults);
        QSignalSpy expiry(link.data(), &LinkShare::expireDateSet);
        link->setExpireDate(QDate(2030, 1, 1));
        QVERIFY(expiry.wait(10000));
        QCOMPARE(link->getExpireDate(), QDate(2032, 3, 4));
    }

    // An unchanged label still asks the server, but announces nothing.
    void testEqualLabel()
    {
        const auto link = makeLink();
        QVERIFY(link);
        QSignalSpy label(link.data(), &LinkShare::labelSet);
        link->setLabel(QStringLiteral("L"));
        QVERIFY(label.wait(10000));
        // Counted after the first label was accepted, so exactly one more PUT proves that the
        // equal label was sent again.
        const int puts = requestsTo(server(), "PUT").size();
        link->setLabel(QStringLiteral("L"));
        QVERIFY(waitUntil([&] { return requestsTo(server(), "PUT").size() == puts + 1; }));
        // The server records a request before its answer has reached the share, so the answer gets
        // time to arrive before the signal count is checked.
        QTest::qWait(200);
        QCOMPARE(label.count(), 1);
    }

    // An unchanged expiry date of a user share needs no request.
    void testUserShareSameDate()
    {
        // Built by hand with the expiry date already set; no manager and no server share are
        // involved.
        UserGroupShare share(account(), QStringLiteral("5"), "alice", "alice", "Alice", "/Docs/a.txt", Share::TypeUser, false,
            Share::PermissionRead, ShareePtr::create("bob", "Bob", Sharee::User), QDate(2030, 1, 1), {});
        QSignalSpy expiry(&share, &UserGroupShare::expireDateSet);
        share.setExpireDate(QDate(2030, 1, 1));
        // The signal has already come when the setter returns, without the event loop running, so
        // a caller waiting for it is not left hanging even though nothing changed.
        QCOMPARE(expiry.count(), 1);
        QTest::qWait(100);
        QCOMPARE(server().requests().size(), 0);
    }

    // A link refused without password: the server's message, no error, no share.
    void testLinkRequiresPassword_data()
    {
        // Both ways to create a link run through the same steps, as each has to handle the refusal
        // itself.
        QTest::addColumn<bool>("fileDrop");
        QTest::newRow("link") << false;
        QTest::newRow("secure file drop") << true;
    }
    void testLinkRequiresPassword()
    {
        QFETCH(bool, fileDrop);
        ShareFaults faults;
        faults.linkPasswordRequired = true;
        server().setShareFaults(faults);
        ShareManager manager(account());
        QSignalSpy required(&manager, &ShareManager::linkShareRequiresPassword);
        QSignalSpy created(&manager, &ShareManager::linkShareCreated);
        QSignalSpy error(&manager, &ShareManager::serverError);
        if (fileDrop)
            manager.createSecureFileDropShare(QStringLiteral("/Docs/a.txt"), {}, {});
        else
            manager.createLinkShare(QStringLiteral("/Docs/a.txt"), {}, {});
        QVERIFY(required.wait(10000));
        QCOMPARE(required.first().first().toString(), QStringLiteral("password required"));
        // Neither signal may have come: the missing password is a question to the user, so it must
        // not also show up as a failure.
        QCOMPARE(created.count() + error.count(), 0);
        // With a password it goes through.
        if (fileDrop)
            manager.createSecureFileDropShare(QStringLiteral("/Docs/a.txt"), {}, QStringLiteral("pw"));
        else
            manager.createLinkShare(QStringLiteral("/Docs/a.txt"), {}, QStringLiteral("pw"));
        // The same manager is used again, so the refusal must not have left it in a state that
        // blocks a second attempt.
        QVERIFY(created.wait(10000));
        const auto link = created.first().first().value<QSharedPointer<LinkShare>>();
        QVERIFY(link->isPasswordSet());
        // A file drop lets visitors add files without seeing any, hence create alone; an ordinary
        // link starts with read alone.
        QCOMPARE(link->getPermissions(), fileDrop ? Share::Permissions(Share::PermissionCreate) : Share::Permissions(Share::PermissionRead));
    }

    // A reshare gets at most the rights the user received: the lookup's 17 wins over the caller's 31.
    void testCreateShareRestricted_data()
    {
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("sent");
        // The rights sent are those both asked for and received: 31 & 17 is 17.
        QTest::newRow("all asked") << 31 << 17;
        // 3 is binary 00011 and 17 is 10001, so only bit 1 is common and 1 is sent.
        QTest::newRow("fewer asked") << 3 << 1;
    }
    void testCreateShareRestricted()
    {
        QFETCH(int, asked);
        QFETCH(int, sent);
        // Dave's share gives alice the file under /Shared/x.txt, her own name for it. The lookup
        // has to find it by file_target, because the path on dave's side is different.
        server().addShares(QJsonArray{QJsonObject{{"share_type", 0}, {"uid_owner", "dave"}, {"uid_file_owner", "dave"},
            {"share_with", "alice"}, {"path", "/theirs/x.txt"}, {"file_target", "/Shared/x.txt"}, {"permissions", 17}}});
        ShareManager manager(account());
        QSignalSpy created(&manager, &ShareManager::shareCreated);
        manager.createShare(QStringLiteral("/Shared/x.txt"), Share::TypeUser, QStringLiteral("bob"), Share::Permissions(asked));
        QVERIFY(created.wait(10000));
        QCOMPARE(lastFormOf(server(), "POST").value("permissions"), QString::number(sent));
        const SharePtr share = created.first().first().value<SharePtr>();
        QCOMPARE(share->getShareType(), Share::TypeUser);
        QCOMPARE(share->getShareWith()->shareWith(), QStringLiteral("bob"));
        // The new share object must show the reduced rights too, not the ones the caller asked
        // for.
        QCOMPARE(int(share->getPermissions()), sent);
    }

    // A failed lookup creates nothing.
    void testCreateShareLookupFails()
    {
        ScriptedReply refused;
        // Answers the lookup that precedes the creation, a GET on the shares endpoint, with status
        // 500 and a body that is not JSON.
        refused.method = "GET";
        refused.path = QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/shares");
        refused.status = 500;
        refused.body = "<html/>";
        server().addScriptedReply(refused);
        ShareManager manager(account());
        QSignalSpy error(&manager, &ShareManager::serverError);
        manager.createShare(QStringLiteral("/Docs/a.txt"), Share::TypeUser, QStringLiteral("bob"), Share::PermissionDefault);
        QVERIFY(error.wait(10000));
        QCOMPARE(error.first().first().toInt(), 500);
        // Leaves time for a late POST. Creating the share without knowing the received rights
        // could ask for more than the user has.
        QTest::qWait(100);
        QCOMPARE(requestsTo(server(), "POST").size(), 0);
    }

    // Deleting a share schedules the folders that hold its path (not "/Doc" beside "/Docs") before shareDeleted.
    void testDeleteSchedulesFolders()
    {
        // Three local directories for three sync folders: one on the whole account, one on /Docs,
        // and one on /Doc, whose name is merely the beginning of the other.
        QDir(_home.path()).mkpath(QStringLiteral("root"));
        QDir(_home.path()).mkpath(QStringLiteral("docs"));
        QDir(_home.path()).mkpath(QStringLiteral("doc"));
        auto define = [&](const QString &alias, const QString &local, const QString &remote) {
            FolderDefinition def;
            def.alias = alias;
            def.localPath = FolderDefinition::prepareLocalPath(_home.filePath(local));
            def.targetPath = remote;
            // Worked out last, on a definition that already has its local and remote paths.
            def.journalPath = def.defaultJournalPath(account());
            return _f.add(def);
        };
        Folder *root = define(QStringLiteral("r"), QStringLiteral("root"), QStringLiteral("/"));
        Folder *docs = define(QStringLiteral("d"), QStringLiteral("docs"), QStringLiteral("/Docs"));
        Folder *doc = define(QStringLiteral("x"), QStringLiteral("doc"), QStringLiteral("/Doc"));
        QVERIFY(root && docs && doc);
        // Writes a directory record with a known etag. Paths in a journal are relative to the
        // folder's remote root, so the remote /Docs is "Docs" in root, while /Docs/sub is "sub" in
        // docs.
        auto seed = [](Folder *folder, const QByteArray &path) {
            SyncJournalFileRecord record;
            record._path = path;
            record._type = ItemTypeDirectory;
            record._etag = "e1";
            record._fileId = "1";
            QVERIFY(folder->journalDb().setFileRecord(record));
        };
        seed(root, "Docs");
        seed(docs, "sub");
        seed(doc, "sub");
        // Reads the etag back. A path without a record gives an empty one, which would not match
        // any expected value below.
        auto etag = [](Folder *folder, const QByteArray &path) {
            SyncJournalFileRecord record;
            folder->journalDb().getFileRecord(path, &record);
            return record._etag;
        };
        QVERIFY(_f.server.writeFile(QStringLiteral("alice/Docs/sub/b.txt"), "b"));

        ShareManager manager(account());
        QSignalSpy created(&manager, &ShareManager::linkShareCreated);
        manager.createLinkShare(QStringLiteral("/Docs/sub/b.txt"), {}, {});
        QVERIFY(created.wait(10000));
        // Creating the link may already have marked these records. They are put back to e1, so
        // that an invalid etag seen later can only come from the deletion.
        seed(root, "Docs");
        seed(docs, "sub");
        const auto link = created.first().first().value<QSharedPointer<LinkShare>>();
        QList<QByteArray> atDeletion;
        // The etags are read inside the signal handler, so they show the state at the moment
        // shareDeleted is emitted. Reading them after the wait would not prove that the folders
        // were scheduled first.
        connect(link.data(), &Share::shareDeleted, this,
            [&] { atDeletion = {etag(root, "Docs"), etag(docs, "sub"), etag(doc, "sub")}; });
        link->deleteShare();
        QVERIFY(waitUntil([&] { return !atDeletion.isEmpty(); }, 10000));
        // Scheduling replaces the etag so that the next sync looks into the directory again. Root
        // and docs both hold /Docs/sub/b.txt; doc keeps e1, because /Doc is a prefix of the text
        // but not a parent of the path.
        QCOMPARE(atDeletion, (QList<QByteArray>{"_invalid_", "_invalid_", "e1"}));
        // An empty object shows that the share is gone from the server as well.
        QVERIFY(stored(link->getId()).isEmpty());

        // The encrypted share takes the innermost folder that holds the path, and none outside them.
        QCOMPARE(folderContaining(account(), QStringLiteral("/Docs/sub/b.txt")), docs);
        QCOMPARE(folderContaining(account(), QStringLiteral("/Doc/c.txt")), doc);
        QCOMPARE(folderContaining(account(), QStringLiteral("/Other")), root);
        // The folder manager is shared by all tests. A folder left on "/" would contain every
        // path, and testE2eeWithoutFolder relies on there being none.
        for (Folder *folder : {root, docs, doc})
            _f.folderMan->removeFolder(folder);
    }

    // The metadata job's answer: the share follows a 200 with what the job carried; anything else is an error.
    void testE2eeJobFinished_data()
    {
        QTest::addColumn<bool>("userData");
        QTest::addColumn<int>("status");
        // An errorCode of 0 marks the row where a share must be created; the others name the code
        // that serverError has to carry.
        QTest::addColumn<int>("errorCode");
        QTest::newRow("shared after 200") << true << 200 << 0;
        QTest::newRow("refused") << true << 403 << 403;
        // The job succeeded but carries no sharee, so there is nobody to share with, and the
        // manager reports -1 despite the 200.
        QTest::newRow("no user data") << false << 200 << -1;
    }
    void testE2eeJobFinished()
    {
        QFETCH(bool, userData);
        QFETCH(int, status);
        QFETCH(int, errorCode);
        ShareManager manager(account());
        // No journal: the job reads no folder and starts nothing; its answer is sent by hand.
        auto *job = new UpdateE2eeFolderUsersMetadataJob(account(), nullptr, QStringLiteral("/"), UpdateE2eeFolderUsersMetadataJob::Add,
            QStringLiteral("/Docs/a.txt"), QStringLiteral("bob"), QSslCertificate(), &manager);
        if (userData) {
            // The share's details travel as dynamic properties of the job, and the slot reads them
            // back by these names when the job finishes. Renaming one here or there breaks the
            // link without a compile error.
            job->setProperty("sharee", QVariant::fromValue(ShareePtr::create("bob", "Bob", Sharee::User)));
            job->setProperty("permissions", 3);
            job->setProperty("password", QString());
        }
        // Connected by signature text, which is checked only at run time. A changed name or
        // argument list makes connect return false, hence the check.
        QVERIFY(connect(job, SIGNAL(finished(int, QString)), &manager, SLOT(slotCreateE2eeShareJobFinised(int, QString))));
        QSignalSpy created(&manager, &ShareManager::shareCreated);
        QSignalSpy error(&manager, &ShareManager::serverError);
        Q_EMIT job->finished(status, QStringLiteral("said"));
        if (errorCode) {
            // Counted without waiting: the emission above calls the slot directly, and the error
            // is raised before it returns.
            QCOMPARE(error.count(), 1);
            QCOMPARE(error.first().at(0).toInt(), errorCode);
            // The job's own message is passed on when the job failed. With -1 the failure is the
            // manager's, so its general text replaces "said".
            QCOMPARE(error.first().at(1).toString(), errorCode == -1 ? QStringLiteral("Error") : QStringLiteral("said"));
            QTest::qWait(100);
            QCOMPARE(requestsTo(server(), "POST").size(), 0);
            return;
        }
        QVERIFY(created.wait(10000));
        QCOMPARE(lastFormOf(server(), "POST").value("shareWith"), QStringLiteral("bob"));
        QCOMPARE(lastFormOf(server(), "POST").value("permissions"), QStringLiteral("3"));
        QCOMPARE(lastFormOf(server(), "POST").value("path"), QStringLiteral("/Docs/a.txt"));
        // A call from anything but such a job is ignored.
        QMetaObject::invokeMethod(&manager, "slotCreateE2eeShareJobFinised", Q_ARG(int, 200), Q_ARG(QString, QString()));
        QCOMPARE(error.count(), 0);
    }

    // Of two folders, the one that holds the path serves the encrypted share: only its journal knows the
    // encrypted folder. Another folder's journal would stop the job at once (-1), before any request.
    void testE2eeTwoFolders()
    {
        // Replaces the system keychain for this test, so that no certificate from the machine
        // running it can be found.
        TestKeychain keychain;
        keychain.install();
        QDir(_home.path()).mkpath(QStringLiteral("whole"));
        QDir(_home.path()).mkpath(QStringLiteral("enc"));
        auto define = [&](const QString &alias, const QString &local, const QString &remote) {
            FolderDefinition def;
            def.alias = alias;
            def.localPath = FolderDefinition::prepareLocalPath(_home.filePath(local));
            def.targetPath = remote;
            def.journalPath = def.defaultJournalPath(account());
            return _f.add(def);
        };
        // Both folders hold /enc/sub/a.txt. Only enc maps /enc itself, so its remote path is the
        // longer match.
        Folder *enc = define(QStringLiteral("e"), QStringLiteral("enc"), QStringLiteral("/enc"));
        Folder *whole = define(QStringLiteral("w"), QStringLiteral("whole"), QStringLiteral("/"));
        QVERIFY(enc && whole);
        SyncJournalFileRecord record;
        // Relative to /enc, so this stands for the remote /enc/sub, the parent of the file being
        // shared. The journal of whole gets no such record.
        record._path = "sub";
        record._type = ItemTypeDirectory;
        record._etag = "e1";
        record._fileId = "7";
        record._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        QVERIFY(enc->journalDb().setFileRecord(record));

        ShareManager manager(account());
        QSignalSpy error(&manager, &ShareManager::serverError);
        manager.createE2eeShareJob(QStringLiteral("/enc/sub/a.txt"), ShareePtr::create("bob", "Bob", Sharee::User), Share::PermissionRead);
        // A journal that does not know the encrypted folder would have failed by now, inside the
        // call itself.
        QCOMPARE(error.count(), 0);
        // The job goes on to the sharee's certificate: not in the keychain, so asked of the server.
        QVERIFY(waitUntil([&] { return !requestsBelow(server(), "/ocs/v2.php/apps/end_to_end_encryption/").isEmpty(); }, 10000));
        QVERIFY(waitUntil([&] { return error.count() > 0; }, 10000));
        // The job does fail in the end, but after asking the server, and any code other than -1
        // shows that it got past the journal.
        QVERIFY(error.first().at(0).toInt() != -1);
        // Without the metadata updated for the new user the share itself must not be created.
        QCOMPARE(requestsTo(server(), "POST").size(), 0);
        for (Folder *folder : {enc, whole})
            _f.folderMan->removeFolder(folder);
    }

    // No sync folder exists at this point, as the earlier tests removed theirs. The error then
    // comes within the call, with code 0 and a general message, because no server was asked.
    void testE2eeWithoutFolder()
    {
        ShareManager manager(account());
        QSignalSpy error(&manager, &ShareManager::serverError);
        manager.createE2eeShareJob(QStringLiteral("/enc/a"), ShareePtr::create("bob", "Bob", Sharee::User), Share::PermissionRead);
        QCOMPARE(error.count(), 1);
        QCOMPARE(error.first().at(0).toInt(), 0);
        QCOMPARE(error.first().at(1).toString(), QStringLiteral("Failed creating share"));
    }
};

// Runs the slots in declaration order, which testFetchKinds and testE2eeWithoutFolder both depend
// on; moving a test can change what it finds.
QTEST_MAIN(TestShareManager)
#include "tst_sharemanager.moc"
