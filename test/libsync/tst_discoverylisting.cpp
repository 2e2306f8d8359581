// The two listings of one directory for discovery: the server's (a PROPFIND
// turned into RemoteInfo records) and the local one (read on the thread pool).
#include "discoveryphase.h"
#include "serverfixture.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

using namespace TWC;

namespace {
using Map = QMap<QString, QString>;
// Every conversion test passes this same permission algorithm, so differences between results come
// from the map alone.
const auto letters = RemotePermissions::MountedPermissionAlgorithm::KeepMountedFlags;

// Starts from a default-constructed RemoteInfo, so a property missing from the map leaves its
// field at the default. The empty-map check below relies on this: it expects the size to still be
// -1.
RemoteInfo convert(const Map &map)
{
    RemoteInfo info;
    propertyMapToRemoteInfo(map, letters, info);
    return info;
}

// Goes with scripted replies that are meant to get as far as the XML parser. The "not xml" row of
// testListingErrors sends a different content type on purpose.
const HeaderList xmlHeaders{ { "Content-Type", "application/xml; charset=utf-8" } };

// Declares the three prefixes d, tw and qm, so fragments passed in may use only these. With no
// responses the document is still well-formed and just names no entry, which is what the "no entry
// at all" row needs.
QByteArray multistatus(const QByteArray &responses)
{
    return "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" xmlns:tw=\"http://tarnwick.org/ns\" "
           "xmlns:qm=\"http://quillmere.org/ns\">"
        + responses + "</d:multistatus>";
}

// Both arguments go into the XML verbatim, so the caller supplies an already encoded href and
// finished property elements. In the bodies built here the first response stands for the listed
// folder itself and the later ones for its children.
QByteArray response(const QByteArray &href, const QByteArray &props)
{
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>" + props
        + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
}

// Collects what the job reports through several signals and one getter. The entries are filled
// only when ok is true and the error only when it is false. A listing that never finished keeps
// these defaults and so reads as not ok.
struct Listed
{
    bool ok = false;
    QVector<RemoteInfo> entries;
    HttpError error;
    QByteArray etag;
    QByteArray fingerprint;
    RemotePermissions folderPermissions;
    FolderQuota quota;
};

// Makes the asynchronous job look synchronous: the signals are copied into the result while the
// event loop runs. After 20 seconds without an answer it only prints a warning, and the caller's
// check of ok or of the error then fails the test.
Listed list(const AccountPtr &account, const QString &path, bool root = false)
{
    Listed out;
    auto job = new DiscoverySingleDirectoryJob(account, path, QStringLiteral("/"), {},
        EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted);
    // Has to happen before start(), because being the root changes which properties the request
    // asks for, as testListingFromServer checks.
    if (root)
        job->setIsRootPath();
    bool done = false;
    QObject::connect(job, &DiscoverySingleDirectoryJob::etag, [&](const QByteArray &etag, const QDateTime &) { out.etag = etag; });
    QObject::connect(job, &DiscoverySingleDirectoryJob::firstDirectoryPermissions,
        [&](RemotePermissions perms) { out.folderPermissions = perms; });
    QObject::connect(job, &DiscoverySingleDirectoryJob::setfolderQuota, [&](const FolderQuota &quota) { out.quota = quota; });
    // The result holds either the entries or an error, so it is dereferenced only after the bool
    // test. The fingerprint has no signal here and is read through the getter inside this handler;
    // the job is not touched afterwards.
    QObject::connect(job, &DiscoverySingleDirectoryJob::finished, [&](const HttpResult<QVector<RemoteInfo>> &result) {
        out.ok = bool(result);
        if (result)
            out.entries = *result;
        else
            out.error = result.error();
        out.fingerprint = job->dataFingerprint();
        done = true;
    });
    job->start();
    // Waiting this way keeps processing events. A plain blocking loop would never let the network
    // reply arrive.
    if (!QTest::qWaitFor([&] { return done; }, 20000))
        qWarning("listing of %s did not finish", qPrintable(path));
    return out;
}

// Keeps the three ways a local listing can end apart. The finished flag is what tells an empty
// folder, with no entries, from a folder that could not be read, which has none either.
struct LocalListed
{
    QVector<LocalInfo> entries;
    QString fatal;
    QString nonFatal;
    QStringList ignoredItems;
    bool finished = false;
};

// Runs the job on this thread: its signals arrive at once.
LocalListed listLocal(const QString &localPath, const QString &relativePath = QString())
{
    LocalListed out;
    auto job = new DiscoverySingleLocalDirectoryJob(AccountPtr(), localPath, nullptr, relativePath);
    // The job is run directly and deleted below, so ownership stays in this function and no thread
    // pool may delete it.
    job->setAutoDelete(false);
    QObject::connect(job, &DiscoverySingleLocalDirectoryJob::finished, [&](const QVector<LocalInfo> &entries) {
        out.entries = entries;
        out.finished = true;
    });
    QObject::connect(job, &DiscoverySingleLocalDirectoryJob::finishedFatalError, [&](const QString &m) { out.fatal = m; });
    QObject::connect(job, &DiscoverySingleLocalDirectoryJob::finishedNonFatalError, [&](const QString &m) { out.nonFatal = m; });
    // Joins file name and error text with a space, so a test can check the path at the start and
    // the reason at the end of one string.
    QObject::connect(job, &DiscoverySingleLocalDirectoryJob::itemDiscovered,
        [&](const SyncFileItemPtr &item) { out.ignoredItems << item->_file + QLatin1Char(' ') + item->_errorString; });
    job->run();
    delete job;
    return out;
}
}

class TestDiscoveryListing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Points QStandardPaths at test locations, so the run does not touch the user's own
    // configuration and data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Feeds the conversion single properties without a server. The keys are property names without
    // a namespace prefix, and the values are the text or inner XML of the element.
    void testPropertyConversion()
    {
        // "GMT" and "+0000" are the same time.
        QCOMPARE(convert(Map{ { "getlastmodified", "Tue, 14 Nov 2023 22:13:20 GMT" } }).modtime, 1700000000);
        QCOMPARE(convert(Map{ { "getlastmodified", "Tue, 14 Nov 2023 22:13:20 +0000" } }).modtime, 1700000000);
        // A date that cannot be parsed gives 0 and does not make the conversion fail.
        QCOMPARE(convert(Map{ { "getlastmodified", "yesterday" } }).modtime, 0);

        // The size stays unknown without a content length; nonsense reads as 0.
        QCOMPARE(convert(Map{}).size, -1);
        QCOMPARE(convert(Map{ { "getcontentlength", "many" } }).size, 0);
        // A negative length is clamped to 0, so it cannot be mistaken for the -1 that means
        // unknown.
        QCOMPARE(convert(Map{ { "getcontentlength", "-5" } }).size, 0);
        // This is 3 * 2^30, above the signed 32-bit maximum of 2147483647, so a conversion through
        // a 32-bit int would not give this value.
        QCOMPARE(convert(Map{ { "getcontentlength", "3221225472" } }).size, 3221225472LL);

        // Share types count only with permissions to add them to.
        const RemoteInfo shareOnly = convert(Map{ { "share-types", "<share-type>0</share-type>" } });
        QVERIFY(shareOnly.remotePerm.isNull());
        QVERIFY(!shareOnly.sharedByMe);
        const RemoteInfo shared = convert(Map{ { "permissions", "RGDNVW" }, { "share-types", "<share-type>0</share-type>" } });
        QVERIFY(shared.remotePerm.hasPermission(RemotePermissions::IsShared));
        QVERIFY(shared.sharedByMe);

        // A folder's size is 64-bit; a file's "size" is not its folder size.
        const RemoteInfo folder = convert(Map{ { "resourcetype", "<collection></collection>" }, { "size", "5000000000" },
            { "quota-used-bytes", "7" }, { "quota-available-bytes", "-3" } });
        QVERIFY(folder.isDirectory);
        // 5000000000 is larger than even an unsigned 32-bit number can hold (4294967295).
        QCOMPARE(folder.folderSize, 5000000000LL);
        QCOMPARE(folder.folderQuota.bytesUsed, 7);
        // Unlike a content length, a negative available quota is passed on unchanged: -3 stays -3,
        // where a length of -5 became 0.
        QCOMPARE(folder.folderQuota.bytesAvailable, -3);
        // An empty resourcetype means a file, so its "size" of 99 is ignored and the folder size
        // stays 0.
        QCOMPARE(convert(Map{ { "resourcetype", "" }, { "size", "99" } }).folderSize, 0);

        const RemoteInfo full = convert(Map{ { "getetag", "\"abc-gzip\"" }, { "id", "007oc" }, { "is-encrypted", "1" },
            { "lock", "1" }, { "lock-owner", "bob" }, { "lock-owner-type", "2" }, { "lock-time", "later" }, { "lock-timeout", "60" },
            { "metadata-files-live-photo", "a.mov" }, { "checksums", "<checksum>MD5:aa SHA1:bb</checksum>" },
            { "downloadURL", "https://d/x" }, { "dDC", "c=1" } });
        // Both the quotes and the "-gzip" suffix are removed, so "abc-gzip" and "abc" compare as
        // the same version of a file.
        QCOMPARE(full.etag, QByteArray("abc"));
        QCOMPARE(full.fileId, QByteArray("007oc"));
        QVERIFY(full.isEncrypted);
        QCOMPARE(full.locked, SyncFileItem::LockStatus::LockedItem);
        QCOMPARE(full.lockOwnerId, QStringLiteral("bob"));
        QCOMPARE(full.lockOwnerType, 2);
        // A lock time that is not a number reads as 0, while the valid timeout next to it is still
        // taken.
        QCOMPARE(full.lockTime, 0u);
        QCOMPARE(full.lockTimeout, 60);
        QVERIFY(full.isLivePhoto);
        QCOMPARE(full.livePhotoFile, QStringLiteral("a.mov"));
        // With several checksums in the property one is chosen by type and not by position: SHA1
        // wins although MD5 comes first.
        QCOMPARE(full.checksumHeader, QByteArray("SHA1:bb"));
        QCOMPARE(full.downloadUrl, QStringLiteral("https://d/x"));
        QCOMPARE(full.downloadCookies, QStringLiteral("c=1"));
    }

    // Lists a real folder over HTTP, first as an ordinary folder and then as the sync root, to
    // compare both the results and the requests sent.
    void testListingFromServer()
    {
        ServerFixture<> f;
        QVERIFY(f.start());
        QVERIFY(QDir().mkpath(f.server.localPath(QStringLiteral("alice/A/sub"))));
        QVERIFY(f.writeFile(QStringLiteral("alice/A/a b.txt"), "hello"));
        f.server.setDataFingerprint(QByteArray());
        // The server takes note of the new entries, and gives its folder a new etag.
        f.server.etag(QStringLiteral("alice/A/a b.txt"));
        f.server.etag(QStringLiteral("alice/A/sub"));

        const Listed listed = list(f.account, QStringLiteral("A"));
        QVERIFY(listed.ok);
        // The reply also describes folder A itself, but A is not among the entries. Its etag,
        // permissions and quota arrive through the separate signals checked further down.
        QCOMPARE(listed.entries.size(), 2);
        // The space is percent-encoded in the href, so this also checks that names are decoded.
        QCOMPARE(listed.entries.at(0).name, QStringLiteral("a b.txt"));
        // The five bytes of "hello".
        QCOMPARE(listed.entries.at(0).size, 5);
        QVERIFY(!listed.entries.at(0).fileId.isEmpty());
        QCOMPARE(listed.entries.at(1).name, QStringLiteral("sub"));
        QVERIFY(listed.entries.at(1).isDirectory);
        // A directory is listed with size 0 and not with the -1 that a missing content length
        // leaves in the plain conversion.
        QCOMPARE(listed.entries.at(1).size, 0);
        QCOMPARE(listed.etag, f.server.etag(QStringLiteral("alice/A")));
        QVERIFY(listed.folderPermissions.hasPermission(RemotePermissions::CanAddFolder));
        QCOMPARE(listed.quota.bytesAvailable, -3);
        // Only the sync root asks for the data fingerprint.
        QVERIFY(!lastRequest(f.server).body.contains("data-fingerprint"));
        QVERIFY(listed.fingerprint.isEmpty());

        // The request checks above must come before this second listing, since lastRequest() would
        // then return the root's request.
        const Listed root = list(f.account, QString(), true);
        QVERIFY(root.ok);
        QVERIFY(lastRequest(f.server).body.contains("data-fingerprint"));
        // The root did ask, and the missing value is reported as this marker. That differs from
        // the empty fingerprint of the first listing, where the property was never requested.
        QCOMPARE(root.fingerprint, QByteArray("[empty]"));
    }

    // The properties asked for follow the server's version and capabilities.
    void testRequestedProperties()
    {
        // Two listings on one account with the settings changed in between, which also shows that
        // the properties are chosen anew for each listing and not fixed once per account. Each
        // listing is checked for success before its request is inspected.
        ServerFixture<> f;
        QVERIFY(f.start());
        f.account->setServerVersion(QStringLiteral("9.1.0"));
        QVERIFY(list(f.account, QString()).ok);
        QVERIFY(!lastRequest(f.server).body.contains("share-types"));
        QVERIFY(!lastRequest(f.server).body.contains("lock-owner"));
        // Shows that the old version drops only particular properties: this one is still
        // requested.
        QVERIFY(lastRequest(f.server).body.contains("is-mount-root"));

        f.account->setServerVersion(QStringLiteral("10.0.0"));
        f.account->setCapabilities(QJsonDocument::fromJson(R"({"files": {"locking": "1.0"}})").toVariant().toMap());
        QVERIFY(list(f.account, QString()).ok);
        QVERIFY(lastRequest(f.server).body.contains("share-types"));
        QVERIFY(lastRequest(f.server).body.contains("lock-owner"));
    }

    void testFolderEtagFromFirstChild()
    {
        ServerFixture<> f;
        QVERIFY(f.start());
        // The entry for the folder has no getetag, but its child has one. The job is expected to
        // report the child's etag, with the quotes removed, so that the folder does not end up
        // without any.
        const QByteArray body = multistatus(response("/remote.php/dav/files/alice/A/", "<d:resourcetype><d:collection/></d:resourcetype>")
            + response("/remote.php/dav/files/alice/A/x", "<d:getetag>\"child\"</d:getetag>"));
        f.server.addScriptedReply(scripted("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/A"), 207, body, xmlHeaders));
        const Listed listed = list(f.account, QStringLiteral("A"));
        QVERIFY(listed.ok);
        QCOMPARE(listed.etag, QByteArray("child"));
    }

    void testListingErrors_data()
    {
        // The status is what the server sends, while the code is what the job must report. They
        // differ when a reply arrives properly but cannot be used: the first row sends 207 and
        // expects 0.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("no entry at all") << 207 << QByteArray("application/xml; charset=utf-8") << multistatus({}) << 0
                                         << "Server error: PROPFIND reply is not XML formatted!";
        QTest::newRow("not xml") << 207 << QByteArray("application/json; charset=utf-8") << QByteArray("{}") << 207
                                 << "The server returned an unexpected response that couldn’t be read. Please reach out to your server administrator.”";
        // B is a sibling of A, not a child. One such href rejects the whole listing; the foreign
        // entry is not merely left out.
        QTest::newRow("href outside") << 207 << QByteArray("application/xml; charset=utf-8")
                                      << multistatus(response("/remote.php/dav/files/alice/A/", "") + response("/remote.php/dav/files/alice/B", ""))
                                      << 207 << "The server's listing of this folder cannot be used: it is malformed or names items outside the folder.";
        // An empty message column means that the exact text is not fixed, only that there is one.
        QTest::newRow("not found") << 404 << QByteArray("application/xml; charset=utf-8") << QByteArray() << 404 << "";
    }

    void testListingErrors()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        ServerFixture<> f;
        QVERIFY(f.start());
        f.server.addScriptedReply(scripted("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/A"), status, body,
            { { "Content-Type", contentType } }));
        const Listed listed = list(f.account, QStringLiteral("A"));
        QVERIFY(!listed.ok);
        // QTEST fetches the "code" column itself, which is why it is not among the QFETCH lines
        // above.
        QTEST(listed.error.code, "code");
        if (!message.isEmpty())
            QCOMPARE(listed.error.message, message);
        else
            QVERIFY(!listed.error.message.isEmpty());
    }

    void testForbiddenAsksForTermsOfService()
    {
        ServerFixture<> f;
        QVERIFY(f.start());
        // A 403 has two effects, both checked here: the listing fails with that code, and the
        // account signals exactly once that the terms need to be checked.
        f.server.addScriptedReply(scripted("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/A"), 403, {}, xmlHeaders));
        QSignalSpy terms(f.account.data(), &Account::termsOfServiceNeedToBeChecked);
        const Listed listed = list(f.account, QStringLiteral("A"));
        QCOMPARE(listed.error.code, 403);
        QCOMPARE(terms.count(), 1);
    }

    // Without its metadata an encrypted folder's names are its encrypted names:
    // such a listing must fail, not look like renamed and deleted files.
    void testEncryptedFolderWithoutMetadata()
    {
        ServerFixture<> f;
        QVERIFY(f.start());
        // Both the folder and its child are marked as encrypted, and the folder carries a file id.
        // The same body serves both listings, so only the account's capabilities make the outcome
        // differ.
        const QByteArray body = multistatus(
            response("/remote.php/dav/files/alice/E/", "<d:resourcetype><d:collection/></d:resourcetype><qm:is-encrypted>1</qm:is-encrypted>"
                                                       "<tw:fileid>42</tw:fileid>")
            + response("/remote.php/dav/files/alice/E/0123abcd", "<qm:is-encrypted>1</qm:is-encrypted>"));
        ScriptedReply reply = scripted("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/E"), 207, body, xmlHeaders);
        // The script has to answer twice, once for each listing below.
        reply.count = 2;
        f.server.addScriptedReply(reply);

        // A server without end-to-end encryption: the listing is taken as it stands.
        QVERIFY(list(f.account, QStringLiteral("E")).ok);

        // From here on the account supports end-to-end encryption, so the job needs the folder's
        // metadata, which it cannot get for this scripted folder.
        f.account->setCapabilities(QJsonDocument::fromJson(R"({"end-to-end-encryption": {"enabled": true, "api-version": "2.0"}})")
                                       .toVariant()
                                       .toMap());
        const Listed listed = list(f.account, QStringLiteral("E"));
        QVERIFY(!listed.ok);
        // Only a lower bound is checked for the code; the message below shows that the metadata
        // setup failed and not the parsing of the listing.
        QVERIFY(listed.error.code >= 403);
        QCOMPARE(listed.error.message, QStringLiteral("Encrypted metadata setup error!"));
    }

    void testLocalListing()
    {
        // One entry of each kind: a folder, a file, a hidden file and a symbolic link.
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("sub"))));
        QVERIFY(TestFiles::writeFile(dir.filePath(QStringLiteral("f.txt")), "abc"));
        QVERIFY(TestFiles::writeFile(dir.filePath(QStringLiteral(".hidden")), {}));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("f.txt")), dir.filePath(QStringLiteral("link"))));

        const LocalListed listed = listLocal(dir.path());
        QVERIFY(listed.finished);
        // Keyed by name, so the checks do not depend on the order in which the directory is read.
        // The keys come back sorted, which is the order expected below.
        QMap<QString, LocalInfo> byName;
        for (const LocalInfo &info : listed.entries)
            byName.insert(info.name, info);
        // The hidden file is listed like the others, while "." and ".." must not appear.
        QCOMPARE(byName.keys(), (QStringList{ ".hidden", "f.txt", "link", "sub" }));
        QCOMPARE(byName.value("f.txt").size, 3);
        QVERIFY(byName.value("f.txt").inode != 0);
        QVERIFY(byName.value("sub").isDirectory);
        QVERIFY(byName.value("link").isSymLink);
        QVERIFY(byName.value(".hidden").isHidden);
        QVERIFY(!byName.value("f.txt").isHidden);

        // With or without the trailing slash the job reads the same.
        QCOMPARE(listLocal(dir.path() + QLatin1Char('/')).entries.size(), listed.entries.size());
        // An empty folder is a success with no entries, unlike the unreadable folders tested
        // further down, which never emit finished.
        QTemporaryDir empty;
        const LocalListed none = listLocal(empty.path());
        QVERIFY(none.finished);
        QVERIFY(none.entries.isEmpty());
    }

    void testLocalNameNotUtf8()
    {
        QTemporaryDir dir;
        // A lone 0xE9 byte is not valid UTF-8. The path is kept as raw bytes and opened with the
        // system call, because a QString could not carry this name unchanged.
        const QByteArray raw = QFile::encodeName(dir.path()) + "/caf\xe9";
        QVERIFY(QFile(QFile::decodeName(QFile::encodeName(dir.path()) + "/ok")).open(QIODevice::WriteOnly));
        const int fd = ::open(raw.constData(), O_CREAT | O_WRONLY, 0600);
        // A file system that refuses such names fails the test here, before anything is listed.
        QVERIFY(fd >= 0);
        ::close(fd);
        // The relative path is passed to check how the ignored item is named. The raw file is
        // removed right after the listing, before the checks, because a failing check leaves the
        // function at once.
        const LocalListed listed = listLocal(dir.path(), QStringLiteral("some/folder"));
        ::unlink(raw.constData());
        QVERIFY(listed.finished);
        // The bad name does not stop the listing: the valid file is still returned, and the other
        // is reported as an ignored item.
        QCOMPARE(listed.entries.size(), 1);
        QCOMPARE(listed.entries.first().name, QStringLiteral("ok"));
        // The item names the entry relative to the sync folder, never by an absolute path.
        QCOMPARE(listed.ignoredItems.size(), 1);
        // Compares only up to "caf", so the test does not fix how the undecodable byte is shown.
        QVERIFY2(listed.ignoredItems.first().startsWith(QLatin1String("some/folder/caf")), qPrintable(listed.ignoredItems.first()));
        QVERIFY(listed.ignoredItems.first().endsWith(QLatin1String(" Filename encoding is not valid")));
    }

    // A folder that cannot be read is skipped, not fatal: no permission, gone
    // meanwhile, or a file in its place.
    void testLocalFolderNotReadable_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("no permission") << "noperm";
        QTest::newRow("vanished") << "gone";
        QTest::newRow("a file in its place") << "file";
    }

    void testLocalFolderNotReadable()
    {
        QFETCH(QString, kind);
        // Root bypasses permission bits, so the folder would be listed and the expected error
        // would not occur.
        if (kind == QLatin1String("noperm") && ::geteuid() == 0)
            QSKIP("root reads every folder");
        QTemporaryDir dir;
        // For "gone" nothing is created at this path, which from the job's side looks like a
        // folder that vanished before it was read.
        const QString path = dir.filePath(QStringLiteral("x"));
        if (kind == QLatin1String("noperm")) {
            QVERIFY(QDir().mkpath(path));
            // An empty permission set removes every access bit, including the owner's.
            QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
        } else if (kind == QLatin1String("file")) {
            QVERIFY(QFile(path).open(QIODevice::WriteOnly));
        }
        const LocalListed listed = listLocal(path);
        // Restored before the checks, since a failing check returns early and the temporary
        // directory could then not be cleaned up. For the vanished folder the call fails, and its
        // result is ignored.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY(!listed.finished);
        QCOMPARE(listed.fatal, QString());
        // All three kinds share this text, even where the cause is not a permission. What matters
        // is that it arrives as a non-fatal error and that finished is not emitted.
        QCOMPARE(listed.nonFatal, QStringLiteral("Directory not accessible on client, permission denied"));
    }
};

// Uses an application object without a GUI, which still gives the event loop that the waits need.
// The moc include below is required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestDiscoveryListing)
#include "tst_discoverylisting.moc"
