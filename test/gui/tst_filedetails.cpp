// The file details of a synced file: what the disk, the journal and the account give, the lock text
// and the age on a clock the test moves, the file's tags and its activities from the test server.
#include "configfile.h"
#include "filedetails/fileactivitylistmodel.h"
#include "filedetails/filedetails.h"
#include "filedetails/filetagmodel.h"
#include "folderfixture.h"
#include "logcapture.h"
#include "serverhelpers.h"
#include "testfiles.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QJsonArray>
#include <QTest>

using namespace TWC;

namespace {

// A clock that reads through a pointer, so a test moves the time of a FileDetails that already
// holds this provider by assigning the value behind it. The provider does not own that value,
// which has to outlive it.
class ManualDateTime : public DateTimeProvider {
public:
    explicit ManualDateTime(QDateTime *now)
        : _now(now)
    {
    }
    QDateTime currentDateTime() const override { return *_now; }
    // Taken from the same value as currentDateTime(), so the day and the time cannot drift apart
    // when the test moves the clock.
    QDate currentDate() const override { return _now->date(); }

private:
    QDateTime *_now;
};

// Picks the activity requests out of the server's log, in log order. Tests count these instead of
// the whole log because the tag requests of the same file land there too. The targets stay raw,
// query included, and activityRequest() parses them.
QList<QByteArray> activityTargets(const TestServer &server)
{
    QList<QByteArray> targets;
    for (const LoggedRequest &request : server.requests()) {
        if (request.target.contains("/apps/activity/"))
            targets.append(request.target);
    }
    return targets;
}

} // namespace

// One server, account and folder serve all the tests. The files, the journal records and the
// server's tags and activities outlive a test function; init() resets only the request log, the
// scripted replies, the connection state, the capabilities and the clock. A test that changes
// anything else for the others has to put it back itself.
class TestFileDetails : public QObject {
    Q_OBJECT

    QTemporaryDir _confDir;
    // Declared after _confDir and so destroyed before it: the fixture is gone by the time the
    // configuration directory is removed.
    FolderFixture _f;
    Folder *_folder = nullptr;
    // The providers made by details() hold the address of this member, so an assignment here
    // reaches each FileDetails already created in the test.
    QDateTime _now = QDateTime::currentDateTime();

    QString path(const QString &name) const { return _f.local(name); }

    // Writes only the journal record; the file on disk is up to the test. Without a folder it
    // takes _folder, and the default lock stores an unlocked file, which also serves to remove an
    // earlier lock. A QVERIFY that fails in here marks the test as failed but returns only from
    // this helper, so the caller runs on.
    void setRecord(const QString &relative, const QByteArray &fileId, const SyncJournalFileLockInfo &lock = {},
        ItemType type = ItemTypeFile, Folder *folder = nullptr)
    {
        QVERIFY(FolderFixture::setRecord(folder ? *folder : *_folder, relative, fileId, lock, type));
    }

    // Gives a FileDetails without a path. The clock is in place before the caller sets one, so
    // even the first load runs on _now.
    std::unique_ptr<FileDetails> details()
    {
        auto d = std::make_unique<FileDetails>();
        d->setDateTimeProvider(std::make_unique<ManualDateTime>(&_now));
        return d;
    }

private slots:
    void initTestCase()
    {
        // Comes before the fixture starts, so that the configuration it uses lies in the temporary
        // directory.
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        // The expected texts depend on the locale: "1,023 bytes" needs the comma between groups
        // and "1.00 KiB" the decimal point.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QVERIFY(_f.start());
        _folder = _f.add(_f.definition());
        QVERIFY(_folder);
        QVERIFY(TestFiles::writeFile(path(QStringLiteral("a.txt")), "alpha"));
        // A file written this very second counts as still being written.
        QFile written(path(QStringLiteral("a.txt")));
        // ReadWrite, because WriteOnly alone would truncate the file and lose "alpha".
        QVERIFY(written.open(QIODevice::ReadWrite));
        QVERIFY(written.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
        written.close();
        // The one real sync of this class. It leaves a.txt with a record from the server, whose id
        // activityEntriesOfTheFile() needs later; the checks below stop the run early if that
        // record is not there.
        QVERIFY(_f.sync());
        SyncJournalFileRecord record;
        QVERIFY(_folder->journalDb().getFileRecord(QStringLiteral("a.txt"), &record));
        QVERIFY(record.isValid());
        // The tests write the journal themselves from here on.
        _f.folderMan->setSyncEnabled(false);
    }

    // Runs before each test function and each data row. It undoes what noActivityRequest() does to
    // the state and sharingOffHidesSharing() to the capabilities, and drops scripted replies that
    // would otherwise answer a later test's request.
    void init()
    {
        _f.server.server.clearRequests();
        _f.server.server.clearScriptedReplies();
        _f.state->setState(AccountState::Connected);
        // The activity requests depend on this entry: with empty capabilities noActivityRequest()
        // expects none to be sent. There is no sharing entry here, and sharing counts as available
        // without one.
        _f.state->account()->setCapabilities({ { QStringLiteral("activity"), QVariantMap { { QStringLiteral("apiv2"), QStringList { QStringLiteral("filters") } } } } });
        _now = QDateTime::currentDateTime();
    }

    // The rows sit on the edges: 1023 is the last size given in bytes, 1024 the first in KiB and
    // with two decimals.
    void sizeString_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << qint64(0) << QStringLiteral("0 bytes");
        QTest::newRow("below a KiB") << qint64(1023) << QStringLiteral("1,023 bytes");
        QTest::newRow("one KiB") << qint64(1024) << QStringLiteral("1.00 KiB");
        // 5632 MiB are 5.5 GiB. The first factor is a qint64 so that the product, 5905580032, does
        // not overflow an int.
        QTest::newRow("5.5 GiB") << qint64(5632) * 1024 * 1024 << QStringLiteral("5.50 GiB");
    }

    // The file has no journal record, so the size can only come from the disk.
    void sizeString()
    {
        QFETCH(qint64, size);
        QFETCH(QString, text);
        const QString file = path(QStringLiteral("sized.bin"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(out.resize(size)); // sparse
        out.close();
        auto d = details();
        d->setLocalPath(file);
        QCOMPARE(d->sizeString(), text);
        // Done in each row, so that no file of several GiB in length stays in the folder for the
        // tests that follow.
        QVERIFY(QFile::remove(file));
    }

    // Each unit starts exactly at its limit and is rounded down: 3599 s are 59.98 minutes and give
    // 59, one second more gives an hour. A month counts as 30 days, and 360 days already make a
    // year.
    void lastChangedString_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("59 s") << qint64(59) << QStringLiteral("59 second(s) ago");
        QTest::newRow("60 s") << qint64(60) << QStringLiteral("1 minute(s) ago");
        QTest::newRow("3599 s") << qint64(3599) << QStringLiteral("59 minute(s) ago");
        QTest::newRow("3600 s") << qint64(3600) << QStringLiteral("1 hour(s) ago");
        QTest::newRow("29 days") << qint64(29) * 86400 << QStringLiteral("29 day(s) ago");
        QTest::newRow("30 days: a month") << qint64(30) * 86400 << QStringLiteral("1 month(s) ago");
        QTest::newRow("360 days: a year") << qint64(360) * 86400 << QStringLiteral("1 year(s) ago");
        // A file time ahead of the clock gives a negative age, which is shown as it is and not cut
        // off at zero.
        QTest::newRow("in the future") << qint64(-5) << QStringLiteral("-5 second(s) ago");
    }

    void lastChangedString()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        const QString file = path(QStringLiteral("a.txt"));
        QFile handle(file);
        QVERIFY(handle.open(QIODevice::ReadWrite));
        // A fixed time in whole seconds, so that no fraction from the file system shifts a row
        // such as 59 s over its limit.
        const QDateTime mtime = QDateTime::fromSecsSinceEpoch(1700000000);
        QVERIFY(handle.setFileTime(mtime, QFileDevice::FileModificationTime));
        handle.close();
        auto d = details();
        d->setLocalPath(file);
        // The clock moves only after the path is set, so the text has to be worked out when it is
        // read, not kept from the load.
        _now = mtime.addSecs(seconds);
        QCOMPARE(d->lastChangedString(), text);
    }

    // Outside every folder only the disk speaks; the icon id survives characters a URL would eat.
    void pathOutsideEveryFolder()
    {
        QTemporaryDir other;
        // The name holds the characters that would end a URL's path or start an escape, which the
        // icon id below has to carry.
        const QString file = other.filePath(QStringLiteral("odd #?% name.txt"));
        QVERIFY(TestFiles::writeFile(file, "12345"));
        auto d = details();
        QSignalSpy changed(d.get(), &FileDetails::fileChanged);
        // The capture has to exist before the path is set, since the message is logged during the
        // load.
        LogCapture log(QStringLiteral("quillmere.gui.filedetails"));
        d->setLocalPath(file);
        QCOMPARE(d->name(), QStringLiteral("odd #?% name.txt"));
        QCOMPARE(d->sizeString(), QStringLiteral("5 bytes"));
        // Name and size are set for such a file, but the signal is not emitted, so a listener must
        // not wait for it here.
        QCOMPARE(changed.count(), 0);
        QVERIFY(!d->fileTagModel());
        QVERIFY(log.contains(QStringLiteral("No folder found for path:")));
        const QString prefix = QStringLiteral("image://tray-image-provider/");
        QVERIFY(d->iconUrl().startsWith(prefix));
        const QString id = d->iconUrl().mid(prefix.size());
        // A raw slash, hash or question mark would split the id where the image URL is parsed, so
        // they have to be escaped, the slashes of the path included.
        QVERIFY(!id.contains(QLatin1Char('/')) && !id.contains(QLatin1Char('#')) && !id.contains(QLatin1Char('?')));
        // Decoding gives back the full path behind the prefix, so the escaping loses nothing, not
        // even the percent sign in the name.
        QCOMPARE(QUrl::fromPercentEncoding(id.toUtf8()), QStringLiteral(":/fileicon") + file);
        QCOMPARE(requestsContaining(_f.server.server, "PROPFIND", ""), 0);
    }

    // The watcher sees a rewrite: size and age follow the disk.
    void rewriteUpdatesSizeAndAge()
    {
        const QString file = path(QStringLiteral("watched.txt"));
        QVERIFY(TestFiles::writeFile(file, "12"));
        auto d = details();
        d->setLocalPath(file);
        QCOMPARE(d->sizeString(), QStringLiteral("2 bytes"));
        // Created after the first load, so that a signal from the load itself cannot satisfy the
        // wait below.
        QSignalSpy changed(d.get(), &FileDetails::fileChanged);
        QVERIFY(TestFiles::writeFile(file, "12345"));
        // The watcher reports through the event loop, so the new size cannot be expected straight
        // after the write.
        QVERIFY(changed.wait());
        QCOMPARE(d->sizeString(), QStringLiteral("5 bytes"));
        // Counted from the time the file really has, so it does not matter how long the wait took:
        // 120 s later is 2 minutes.
        _now = QFileInfo(file).lastModified().addSecs(120);
        QCOMPARE(d->lastChangedString(), QStringLiteral("2 minute(s) ago"));
    }

    // The remaining time is rounded down to whole minutes: 119 s give 1, 59 s give 0 and 181 s
    // give 3. A lock that ran out 600 s ago gives 0 as well, not -10.
    void lockText_data()
    {
        QTest::addColumn<qint64>("remaining");
        QTest::addColumn<QString>("text");
        QTest::newRow("119 s") << qint64(119) << QStringLiteral("Locked by Bob - Expires in 1 minute(s)");
        QTest::newRow("59 s") << qint64(59) << QStringLiteral("Locked by Bob - Expires in 0 minute(s)");
        QTest::newRow("expired") << qint64(-600) << QStringLiteral("Locked by Bob - Expires in 0 minute(s)");
        QTest::newRow("owner as markup") << qint64(181) << QStringLiteral("Locked by <b>x</b> - Expires in 3 minute(s)");
    }

    void lockText()
    {
        QFETCH(qint64, remaining);
        QFETCH(QString, text);
        SyncJournalFileLockInfo lock;
        lock._locked = true;
        // The owner follows from the expected text. The name with markup has to come through
        // unchanged, so whoever shows this string must treat it as plain text.
        lock._lockOwnerDisplayName = text.contains(QLatin1String("<b>")) ? QStringLiteral("<b>x</b>") : QStringLiteral("Bob");
        // The lock started 100 s before the test's clock and lasts 100 s plus the remaining time,
        // so it ends at _now + remaining. For the first row that is a timeout of 219 s, ending 119
        // s from now.
        lock._lockTime = _now.toSecsSinceEpoch() - 100;
        lock._lockTimeout = 100 + remaining;
        QVERIFY(TestFiles::writeFile(path(QStringLiteral("locked.txt")), "l"));
        setRecord(QStringLiteral("locked.txt"), "00000077inst", lock);
        auto d = details();
        d->setLocalPath(path(QStringLiteral("locked.txt")));
        QCOMPARE(d->lockExpireString(), text);
        // The timer is found by its object name, which therefore has to stay as it is. It runs for
        // the expired row too: only an unlocked file stops it.
        auto *timer = d->findChild<QTimer *>(QStringLiteral("lockExpireStringTimer"));
        QVERIFY(timer);
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 6000);
    }

    // Each tick reads the clock again; an unlocked file stops the ticks.
    void lockTextFollowsTheClock()
    {
        SyncJournalFileLockInfo lock;
        lock._locked = true;
        lock._lockOwnerDisplayName = QStringLiteral("Bob");
        lock._lockTime = _now.toSecsSinceEpoch();
        lock._lockTimeout = 600;
        QVERIFY(TestFiles::writeFile(path(QStringLiteral("locked.txt")), "l"));
        setRecord(QStringLiteral("locked.txt"), "00000077inst", lock);
        auto d = details();
        d->setLocalPath(path(QStringLiteral("locked.txt")));
        QVERIFY(d->lockExpireString().endsWith(QLatin1String("10 minute(s)")));
        auto *timer = d->findChild<QTimer *>(QStringLiteral("lockExpireStringTimer"));
        QSignalSpy changed(d.get(), &FileDetails::lockExpireStringChanged);
        // Fifty ticks of six seconds are 300 s, which leaves 300 of the 600 s and so 5 minutes.
        _now = _now.addSecs(6 * 50);
        // Fires the timer's signal by hand instead of waiting six seconds. The direct connection
        // runs the slots before the call returns, so the count can be checked at once.
        QVERIFY(QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection));
        QCOMPARE(changed.count(), 1);
        QVERIFY(d->lockExpireString().endsWith(QLatin1String("5 minute(s)")));

        // Replaces the record by one without a lock; setting the same path again makes the details
        // read it. The timer object is the same one across loads, so the pointer fetched above is
        // still good.
        setRecord(QStringLiteral("locked.txt"), "00000077inst");
        d->setLocalPath(path(QStringLiteral("locked.txt")));
        QCOMPARE(d->lockExpireString(), QString());
        QVERIFY(!timer->isActive());
    }

    // Every load starts afresh with a new tag model and its request.
    void samePathTwiceReloads()
    {
        auto d = details();
        QSignalSpy models(d.get(), &FileDetails::fileTagModelChanged);
        QSignalSpy changed(d.get(), &FileDetails::fileChanged);
        d->setLocalPath(path(QStringLiteral("a.txt")));
        // A QPointer, because the second load deletes this model. It turns null at that moment,
        // which is how the check below sees that the old model is gone as soon as setLocalPath()
        // returns. A raw pointer to the model must not be kept across loads.
        QPointer<FileTagModel> first = d->fileTagModel();
        QVERIFY(first);
        QCOMPARE(first->serverRelativePath(), QStringLiteral("/a.txt"));
        // The first request has to be in the log before the reload, which deletes the model that
        // sent it; otherwise the final count of two would not be certain.
        QVERIFY(waitUntil([this] { return requestsContaining(_f.server.server, "PROPFIND", "/a.txt") == 1; }));
        d->setLocalPath(path(QStringLiteral("a.txt")));
        QCOMPARE(models.count(), 2);
        QCOMPARE(changed.count(), 2);
        QVERIFY(!first);
        QVERIFY(waitUntil([this] { return requestsContaining(_f.server.server, "PROPFIND", "/a.txt") == 2; }));
    }

    // A file the journal does not know yet asks no tags: they would be the folder's.
    void unsyncedFileAsksNoTags()
    {
        QVERIFY(TestFiles::writeFile(path(QStringLiteral("new.txt")), "n"));
        auto d = details();
        d->setLocalPath(path(QStringLiteral("new.txt")));
        QVERIFY(!d->fileTagModel());
        // Nothing signals that a request was not sent, so the test gives a stray one time to
        // arrive before it counts.
        QTest::qWait(100);
        QCOMPARE(requestsContaining(_f.server.server, "PROPFIND", ""), 0);
    }

    // The local name carries the suffix of a virtual file, the server's name does not. So v.txt
    // plus suffix in a folder with the target /vfs has to be asked for as /vfs/v.txt.
    void suffixVirtualFileAsksWithoutSuffix()
    {
        QTemporaryDir vfsDir;
        FolderDefinition def = _f.definition(QStringLiteral("vfs"));
        def.localPath = FolderDefinition::prepareLocalPath(vfsDir.path());
        def.targetPath = QStringLiteral("/vfs");
        def.journalPath = QStringLiteral(".sync_vfs.db");
        def.virtualFilesMode = Vfs::WithSuffix;
        Folder *folder = _f.folderMan->addFolder(_f.state.data(), def);
        QVERIFY(folder);
        const QString suffix = folder->vfs().fileSuffix();
        QVERIFY(!suffix.isEmpty());
        const QString name = QStringLiteral("v.txt") + suffix;
        QVERIFY(TestFiles::writeFile(vfsDir.filePath(name), ""));
        // The journal holds the file under its local name, suffix included, and with the virtual
        // type.
        setRecord(name, "00000099inst", {}, ItemTypeVirtualFile, folder);
        auto d = details();
        d->setLocalPath(vfsDir.filePath(name));
        QVERIFY(d->fileTagModel());
        QCOMPARE(d->fileTagModel()->serverRelativePath(), QStringLiteral("/vfs/v.txt"));
        // The details go first, so that none are left for a folder that is being removed.
        d.reset();
        _f.folderMan->removeFolder(folder);
    }

    // The value is taken anew at each load: after the capabilities change, the path is set again
    // before the second check.
    void sharingOffHidesSharing()
    {
        auto d = details();
        d->setLocalPath(path(QStringLiteral("a.txt")));
        QVERIFY(d->sharingAvailable());
        _f.state->account()->setCapabilities({ { QStringLiteral("files_sharing"), QVariantMap { { QStringLiteral("api_enabled"), false } } } });
        d->setLocalPath(path(QStringLiteral("a.txt")));
        QVERIFY(!d->sharingAvailable());
    }

    // The user's tags, then the system tags, as the reply has them.
    void tagsInReplyOrder()
    {
        // "beta" is both a user tag and a system tag and has to appear twice: the two lists are
        // joined without removing duplicates.
        _f.server.server.setTags(QStringLiteral("alice/a.txt"), { QStringLiteral("<b>x</b>"), QStringLiteral("beta") },
            { QStringLiteral("gamma"), QStringLiteral("beta") });
        FileTagModel model(QStringLiteral("/a.txt"), _f.server.account);
        // Checks the model's rows and signals against the rules of QAbstractItemModel while the
        // tags come in.
        QAbstractItemModelTester tester(&model);
        QSignalSpy total(&model, &FileTagModel::totalTagsChanged);
        // The constructor only starts the request; the reply needs the event loop, so a spy made
        // after it still catches the signal.
        QVERIFY(total.wait());
        QCOMPARE(model.tags(), (QStringList { QStringLiteral("<b>x</b>"), QStringLiteral("beta"), QStringLiteral("gamma"), QStringLiteral("beta") }));
        QCOMPARE(model.data(model.index(0), Qt::DisplayRole).toString(), QStringLiteral("<b>x</b>"));
        QVERIFY(!model.data(model.index(0), Qt::UserRole).isValid());
        // init() does not reset the server's tags, so each test that sets them takes them away
        // again.
        _f.server.server.setTags(QStringLiteral("alice/a.txt"), {}, {});
    }

    // The overflow names what the limit hides: of t1 to t5 a limit of 3 shows three and leaves
    // "t4, t5". A limit of 0 means no limit, and a limit equal to the number of tags hides
    // nothing.
    void maxTags_data()
    {
        QTest::addColumn<int>("tags");
        QTest::addColumn<int>("maxTags");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("overflow");
        QTest::newRow("3 of 5") << 5 << 3 << 3 << QStringLiteral("t4, t5");
        QTest::newRow("no limit") << 5 << 0 << 5 << QString();
        QTest::newRow("exactly 3") << 3 << 3 << 3 << QString();
    }

    void maxTags()
    {
        QFETCH(int, tags);
        QFETCH(int, maxTags);
        QFETCH(int, rows);
        QFETCH(QString, overflow);
        QStringList names;
        for (int i = 1; i <= tags; ++i)
            names.append(QStringLiteral("t%1").arg(i));
        _f.server.server.setTags(QStringLiteral("alice/a.txt"), names, {});
        FileTagModel model(QStringLiteral("/a.txt"), _f.server.account);
        QAbstractItemModelTester tester(&model);
        QSignalSpy total(&model, &FileTagModel::totalTagsChanged);
        QVERIFY(total.wait());
        // Created once the tags are in, so that only the resets caused by the limit are counted.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        model.setMaxTags(maxTags);
        QCOMPARE(model.rowCount(), rows);
        QCOMPARE(model.overflowTagsString(), overflow);
        // Only a limit that really hides tags resets the model; 0, or 3 for three tags, leaves the
        // rows alone. Setting the same limit again below must not add another reset.
        QCOMPARE(resets.count(), maxTags > 0 && maxTags < tags ? 1 : 0);
        model.setMaxTags(maxTags);
        QCOMPARE(resets.count(), maxTags > 0 && maxTags < tags ? 1 : 0);
        // Raising the limit past the tags shows them all: the rows change, so the views hear of it.
        resets.clear();
        model.setMaxTags(tags + 1);
        QCOMPARE(model.rowCount(), tags);
        // Only "3 of 5" changes here, from three rows to five. The other two rows of data showed
        // all their tags already, so a reset would be needless.
        QCOMPARE(resets.count(), rows == tags ? 0 : 1);
        _f.server.server.setTags(QStringLiteral("alice/a.txt"), {}, {});
    }

    // The constructor has sent the one request already; setters given the values the model has
    // must not send another.
    void samePathSendsNothing()
    {
        FileTagModel model(QStringLiteral("/a.txt"), _f.server.account);
        QVERIFY(waitUntil([this] { return requestsContaining(_f.server.server, "PROPFIND", "/a.txt") == 1; }));
        model.setServerRelativePath(QStringLiteral("/a.txt"));
        model.setAccount(_f.server.account);
        QTest::qWait(100);
        QCOMPARE(requestsContaining(_f.server.server, "PROPFIND", "/a.txt"), 1);
    }

    // A failed request, a reply the parser refuses or one without either property leaves the tags.
    void failuresKeepTheTags_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("server error") << 500 << QByteArray();
        // 300 elements inside each other, none of them closed, under a status of success: the
        // request itself works and it is the parser that refuses.
        QByteArray deep = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response><d:propstat><d:prop>";
        for (int i = 0; i < 300; ++i)
            deep += "<x>";
        QTest::newRow("nested too deep") << 207 << deep;
        // Well-formed XML that says nothing about tags. It must not be taken for an empty list of
        // tags, which would clear the model.
        QTest::newRow("neither property") << 207
                                          << QByteArray("<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/x</d:href>"
                                                        "<d:propstat><d:prop><d:x/></d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat></d:response></d:multistatus>");
    }

    void failuresKeepTheTags()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        _f.server.server.setTags(QStringLiteral("alice/a.txt"), { QStringLiteral("kept") }, {});
        // The first fetch gets the real tag, so that there is something to lose; the scripted
        // reply is added only afterwards.
        FileTagModel model(QStringLiteral("/a.txt"), _f.server.account);
        QSignalSpy total(&model, &FileTagModel::totalTagsChanged);
        QVERIFY(total.wait());
        ScriptedReply reply;
        reply.status = status;
        reply.body = body;
        reply.headers = { { "Content-Type", "application/xml" } };
        reply.method = "PROPFIND";
        reply.path = QStringLiteral("/remote.php/dav/files/alice/a.txt");
        _f.server.server.addScriptedReply(reply);
        // Takes the first fetch out of the log, so that the wait below sees the second one.
        _f.server.server.clearRequests();
        // Called by name, so the compiler does not notice a rename; the wait for the request below
        // fails instead.
        QMetaObject::invokeMethod(&model, "fetchFileTags");
        QVERIFY(waitUntil([this] { return requestsContaining(_f.server.server, "PROPFIND", "/a.txt") == 1; }));
        // The log shows the request before the model has dealt with the reply. A failure leaves no
        // changed total to wait for, so the test allows some time.
        QTest::qWait(200);
        QCOMPARE(model.tags(), QStringList { QStringLiteral("kept") });
        _f.server.server.setTags(QStringLiteral("alice/a.txt"), {}, {});
    }

    void hostileTags()
    {
        QStringList many;
        for (int i = 0; i < 10000; ++i)
            many.append(QString::number(i));
        const QString huge(1024 * 1024, QLatin1Char('x'));
        // 10000 short tags, one of a million characters and one empty system tag make 10002. The
        // long one has index 10000 and the system tag comes last.
        _f.server.server.setTags(QStringLiteral("alice/a.txt"), many + QStringList { huge }, { QString() });
        FileTagModel model(QStringLiteral("/a.txt"), _f.server.account);
        QSignalSpy total(&model, &FileTagModel::totalTagsChanged);
        QVERIFY(total.wait(20000));
        QCOMPARE(model.totalTags(), 10002);
        QCOMPARE(model.tags().at(10000).size(), huge.size());
        // An empty name is kept as a tag of its own and counted, not skipped.
        QCOMPARE(model.tags().last(), QString());
        model.setMaxTags(3);
        QCOMPARE(model.rowCount(), 3);
        _f.server.server.setTags(QStringLiteral("alice/a.txt"), {}, {});
    }

    // The reply is held back for 300 ms, and the model is deleted once the server has the request.
    // The final 500 ms let the reply come in with its receiver gone. There is no check at the end:
    // a callback into the deleted model would have to show itself as a crash.
    void deletedModelDropsALateReply()
    {
        ScriptedReply slow;
        slow.delayMs = 300;
        slow.method = "PROPFIND";
        slow.path = QStringLiteral("/remote.php/dav/files/alice/a.txt");
        _f.server.server.addScriptedReply(slow);
        auto model = std::make_unique<FileTagModel>(QStringLiteral("/a.txt"), _f.server.account);
        QVERIFY(waitUntil([this] { return requestsContaining(_f.server.server, "PROPFIND", "/a.txt") == 1; }));
        model.reset();
        QTest::qWait(500);
    }

    // The id is the number made by the leading digits, so "00000123suffix" gives 123. Without such
    // digits, or above 2147483647, the largest int, the result is -1 and not a wrapped number.
    void objectIdOf_data()
    {
        QTest::addColumn<QByteArray>("fileId");
        QTest::addColumn<int>("objectId");
        QTest::newRow("padded with suffix") << QByteArray("00000123suffix") << 123;
        QTest::newRow("no digits") << QByteArray("ocabc") << -1;
        QTest::newRow("empty") << QByteArray() << -1;
        QTest::newRow("int max") << QByteArray("2147483647x") << 2147483647;
        QTest::newRow("beyond int") << QByteArray("2147483648x") << -1;
        QTest::newRow("far beyond int") << QByteArray("99999999999999999999999") << -1;
    }

    void objectIdOf()
    {
        QFETCH(QByteArray, fileId);
        QFETCH(int, objectId);
        QCOMPARE(FileActivityListModel::objectIdOf(fileId), objectId);
    }

    // One filter request for the file's id, none of the paging items; the same path again sends nothing.
    void activityRequest()
    {
        QVERIFY(TestFiles::writeFile(path(QStringLiteral("act.txt")), "x"));
        // The digits of this file id are what the request has to carry as its object_id, without
        // the padding: 123.
        setRecord(QStringLiteral("act.txt"), "00000123suffix");
        FileActivityListModel model;
        model.setAccountState(_f.state.data());
        model.setLocalPath(path(QStringLiteral("act.txt")));
        QVERIFY(waitUntil([this] { return activityTargets(_f.server.server).size() == 1; }));
        // The logged target has no host, only path and query, which QUrl parses as a relative URL.
        const QUrl target(QString::fromUtf8(activityTargets(_f.server.server).first()));
        QCOMPARE(target.path(), QStringLiteral("/ocs/v2.php/apps/activity/api/v2/activity/filter"));
        const QUrlQuery query(target);
        QCOMPARE(query.queryItemValue(QStringLiteral("sort")), QStringLiteral("asc"));
        QCOMPARE(query.queryItemValue(QStringLiteral("object_type")), QStringLiteral("files"));
        QCOMPARE(query.queryItemValue(QStringLiteral("object_id")), QStringLiteral("123"));
        for (const char *absent : { "since", "limit", "previews" })
            QVERIFY2(!query.hasQueryItem(QString::fromLatin1(absent)), absent);
        // The reply is the whole list, so a view that scrolls to the end must not be told to fetch
        // more.
        QVERIFY(!model.canFetchMore({}));
        model.setLocalPath(path(QStringLiteral("act.txt")));
        QTest::qWait(200);
        QCOMPARE(activityTargets(_f.server.server).size(), 1);
    }

    // The server's own activity of the upload names the item's id; the list shows it.
    void activityEntriesOfTheFile()
    {
        SyncJournalFileRecord record;
        QVERIFY(_folder->journalDb().getFileRecord(QStringLiteral("a.txt"), &record));
        // An entry for a different object id, which the list must leave out: the single entry
        // expected below is the upload's.
        _f.server.server.addActivities(ServerFixture<>::user, QJsonArray { QJsonObject {
            { QStringLiteral("type"), QStringLiteral("comments") }, { QStringLiteral("subject"), QStringLiteral("other file") },
            { QStringLiteral("object_type"), QStringLiteral("files") }, { QStringLiteral("object_id"), 999999 },
            { QStringLiteral("datetime"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate) } } });
        FileActivityListModel model;
        // Path first and account second, the other way round than in activityRequest(): the load
        // has to start in either order.
        model.setLocalPath(path(QStringLiteral("a.txt")));
        model.setAccountState(_f.state.data());
        // Both conditions are needed, as a model that is not fetching may just as well not have
        // its entries yet.
        QVERIFY(waitUntil([&model] { return !model.currentlyFetching() && !model.activityList().isEmpty(); }));
        QCOMPARE(model.fileId(), FileActivityListModel::objectIdOf(record.numericFileId()));
        QCOMPARE(model.activityList().size(), 1);
        QVERIFY(model.activityList().first()._subject.contains(QLatin1String("a.txt")));
        // Takes out the entries again, because init() leaves the server's activities as they are.
        _f.server.server.clearActivities();
    }

    void noActivityRequest_data()
    {
        QTest::addColumn<QString>("why");
        QTest::newRow("new local file") << QStringLiteral("new");
        QTest::newRow("offline") << QStringLiteral("offline");
        QTest::newRow("no activity app") << QStringLiteral("noapp");
    }

    void noActivityRequest()
    {
        QFETCH(QString, why);
        QVERIFY(TestFiles::writeFile(path(QStringLiteral("new.txt")), "n"));
        // act.txt has a valid record in each row, so offline and without the app only the named
        // reason can hold the request back.
        setRecord(QStringLiteral("act.txt"), "00000123suffix");
        if (why == QLatin1String("offline"))
            _f.state->setState(AccountState::Disconnected);
        if (why == QLatin1String("noapp"))
            _f.state->account()->setCapabilities({});
        LogCapture log(QStringLiteral("quillmere.gui.fileactivitylistmodel"));
        FileActivityListModel model;
        model.setAccountState(_f.state.data());
        model.setLocalPath(path(why == QLatin1String("new") ? QStringLiteral("new.txt") : QStringLiteral("act.txt")));
        QTest::qWait(200);
        QCOMPARE(activityTargets(_f.server.server).size(), 0);
        // The message belongs to the missing record alone; the other two rows must stay without
        // it.
        QCOMPARE(log.contains(QStringLiteral("Invalid file record for path:")), why == QLatin1String("new"));
    }

    void secondLoadWhileFetching()
    {
        setRecord(QStringLiteral("act.txt"), "00000123suffix");
        ScriptedReply slow;
        // The delay keeps the first request open, so that the second load() surely falls into it.
        slow.delayMs = 400;
        slow.method = "GET";
        slow.path = QStringLiteral("/ocs/v2.php/apps/activity/api/v2/activity/filter");
        _f.server.server.addScriptedReply(slow);
        FileActivityListModel model;
        model.setAccountState(_f.state.data());
        model.setLocalPath(path(QStringLiteral("act.txt")));
        // The flag is set before setLocalPath() returns. The load() that follows is dropped, not
        // queued, which is why one request is still the count after the fetch has ended.
        QVERIFY(model.currentlyFetching());
        model.load();
        QVERIFY(waitUntil([&model] { return !model.currentlyFetching(); }));
        QCOMPARE(activityTargets(_f.server.server).size(), 1);
    }

    void malformedActivityReply()
    {
        setRecord(QStringLiteral("act.txt"), "00000123suffix");
        ScriptedReply broken;
        broken.status = 200;
        // Breaks off inside an object under status 200, so the request succeeds and only the
        // parsing fails. The fetching flag has to be cleared all the same: while it is set,
        // further loads are ignored.
        broken.body = "{\"ocs\":{\"data\":[{\"activity_id\":";
        broken.headers = { { "Content-Type", "application/json" } };
        broken.method = "GET";
        broken.path = QStringLiteral("/ocs/v2.php/apps/activity/api/v2/activity/filter");
        _f.server.server.addScriptedReply(broken);
        FileActivityListModel model;
        model.setAccountState(_f.state.data());
        model.setLocalPath(path(QStringLiteral("act.txt")));
        QVERIFY(waitUntil([&model] { return !model.currentlyFetching(); }));
        QVERIFY(model.activityList().isEmpty());
    }
};

QTEST_MAIN(TestFileDetails)
#include "tst_filedetails.moc"
