// Remote deletions, moves and new folders: discovery on a real case, then the
// real propagator against the test server.
#include "abstractnetworkjob.h"
#include "cleanuppollsjob.h"
#include "clientstatusreportingdatabase.h"
#include "configfile.h"
#include "propagateremotemove.h"
#include "syncscenario.h"
#include "tarnwickpropagator.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

namespace {

// The suffix mode as the propagation sees it: placeholder files carry a suffix the server does not know.
class SuffixVfs : public VfsOff
{
public:
    // Only the mode and the suffix differ from VfsOff; everything else is inherited. The suffix
    // includes its leading dot, so "v e.txt" is stored locally as "v e.txt.Veldora_virtual".
    Mode mode() const override { return Vfs::WithSuffix; }
    QString fileSuffix() const override { return QStringLiteral(".Veldora_virtual"); }
};

// The outcome of one propagation. The status stays NoStatus when the propagator does not finish in
// time, so a comparison with Success also fails on a timeout.
struct Run
{
    SyncFileItem::Status status = SyncFileItem::NoStatus;
    bool anotherSyncNeeded = false;
};

// Runs the propagator once over the items and blocks in an event loop until it finishes or 15
// seconds have passed. The items are shared pointers, so what the run writes into them (status,
// error text, HTTP code) can be read afterwards through the caller's own list.
Run propagate(SyncScenario &s, const SyncFileItemVector &items,
    const std::function<void(const SyncFileItemPtr &)> &onItemCompleted = {})
{
    // Declared before the propagator that is built with it, so it is destroyed after it.
    QSet<QString> bulkExcluded;
    TarnwickPropagator propagator(s.account(), s.localRoot(), QStringLiteral("/"), &s.journal(), bulkExcluded);
    propagator.setSyncOptions(s.options());
    // An empty std::function tests false, so nothing is connected for callers that pass no
    // callback. With the propagator as context object, the connection ends together with it.
    if (onItemCompleted)
        QObject::connect(&propagator, &TarnwickPropagator::itemCompleted, &propagator, onItemCompleted);
    QSignalSpy finished(&propagator, &TarnwickPropagator::finished);
    // start() takes the vector as an rvalue while the caller's list is const, so a copy is handed
    // over. Only the pointers are copied, not the items behind them.
    SyncFileItemVector copy = items;
    propagator.start(std::move(copy));
    Run run;
    if (finished.wait(15000))
        run.status = finished.at(0).at(0).value<SyncFileItem::Status>();
    // Copied out while the propagator still exists; it is a local object and gone once this
    // function returns.
    run.anotherSyncNeeded = propagator._anotherSyncNeeded;
    return run;
}

// The item that has something to do for `file` (a rename also lists its source as unchanged).
SyncFileItemPtr itemFor(const SyncScenario::Result &result, const QString &file)
{
    // The first match is taken whatever its instruction; a later one replaces it only if it has
    // something to do. NONE followed by RENAME gives the RENAME, and RENAME followed by NONE keeps
    // the RENAME. Without a match the result is null, so a caller that is not sure of the item
    // must check before using it. A rename is found under its source name, because that is what
    // _file holds.
    SyncFileItemPtr found;
    for (const auto &item : result.itemPtrs) {
        if (item->_file == file && (!found || item->_instruction != TRELM_INSTRUCTION_NONE))
            found = item;
    }
    return found;
}

QList<LoggedRequest> requestsOf(SyncScenario &s, const QByteArray &method)
{
    // Keeps the order of the server's log, so first() on the result is the earliest request with
    // that method. The method is compared exactly.
    QList<LoggedRequest> out;
    for (const auto &request : s.server().requests()) {
        if (request.method == method)
            out << request;
    }
    return out;
}

ScriptedReply reply(const QByteArray &method, const QString &path, int status, const QByteArray &errorText = {})
{
    // The path is given relative to the sync folder, as in the scenario's own calls, and davPath()
    // turns it into the form the server matches. The error header is added only when there is a
    // text, so a reply without one leaves the wording of the error to the client.
    ScriptedReply r;
    r.method = method;
    r.path = SyncScenario::davPath(path);
    r.status = status;
    if (!errorText.isEmpty())
        r.headers.append({ "TW-ErrorString", errorText });
    return r;
}

// The described items that have something to do.
QStringList actions(const SyncScenario::Result &result)
{
    // A row ends with instruction, direction and type, separated by spaces. The instruction is
    // counted from the end because file names may contain spaces: in "sub dir/a b.txt REMOVE Up
    // File" the third field from the end is REMOVE, however many spaces come before it.
    QStringList out;
    for (const QString &row : result.items) {
        if (row.section(QLatin1Char(' '), -3, -3) != QLatin1String("NONE"))
            out << row;
    }
    return out;
}

QStringList paths(const QStringList &journalRows)
{
    // A journal row ends with two fields after the path. Taking everything up to the third field
    // from the end keeps spaces inside the path: "sub dir/ü 1.txt" followed by two more fields
    // gives back "sub dir/ü 1.txt".
    QStringList out;
    for (const QString &row : journalRows)
        out << row.section(QLatin1Char(' '), 0, -3);
    return out;
}

// A started scenario whose account reports sync problems to the server, its settings in `conf`.
bool startReporting(SyncScenario &s, const QTemporaryDir &conf)
{
    // The configuration directory is process-wide and has to be set before configPath() is asked
    // for and before the scenario starts. If the directory cannot be created, the scenario is not
    // started at all. The caller must keep `conf` alive as long as the scenario, since a
    // QTemporaryDir deletes its folder when it is destroyed.
    ConfigFile::setConfDir(conf.path());
    if (!QDir().mkpath(ConfigFile().configPath()) || !s.start())
        return false;
    s.account()->setCapabilities(capabilitiesWith(
        { { QStringLiteral("security_guard"), QJsonObject { { QStringLiteral("diagnostics"), true } } } }));
    return true;
}

} // namespace

// Each test builds its own scenario or server, so no server content or journal passes from one
// test or data row to the next. The usual order matters: bring both sides in sync, change the
// local side, discover, then change or script the server, and only then propagate. A server change
// made before discovery would become part of the plan instead of contradicting it.
class TestPropagateRemoteOps : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Points QStandardPaths at separate test locations, so the run does not touch the settings and
    // data of the user who starts it.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // The server's answer to a DELETE decides whether the record goes.
    void testDeleteAnswers_data()
    {
        QTest::addColumn<int>("scriptedStatus"); // 0: the server's own answer
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("recordKept");
        QTest::addColumn<QString>("error");
        QTest::newRow("204") << 0 << int(SyncFileItem::Success) << false << QString();
        QTest::newRow("404: gone already") << 404 << int(SyncFileItem::Success) << false << QString();
        // The scripted reply also carries the text "Deleting is not allowed", yet the message
        // about the wrong code is expected here: a success code other than 204 is reported as such
        // and the server's text is not used.
        QTest::newRow("200 is not a deletion") << 200 << int(SyncFileItem::NormalError) << true
                                               << QStringLiteral("Wrong HTTP code returned by server. Expected 204, but received \"200 OK\".");
        QTest::newRow("403 refused") << 403 << int(SyncFileItem::NormalError) << true << QStringLiteral("Deleting is not allowed");
    }

    void testDeleteAnswers()
    {
        QFETCH(int, scriptedStatus);
        QFETCH(int, expected);
        QFETCH(bool, recordKept);
        QFETCH(QString, error);
        SyncScenario s;
        QVERIFY(s.start());
        // b.txt stays in sync throughout, so the journal check below can tell one removed record
        // from a journal that was emptied.
        s.synced("a.txt").synced("b.txt").removeLocal("a.txt");
        const auto result = s.discover();
        QCOMPARE(actions(result), QStringList { "a.txt REMOVE Up File" });
        if (scriptedStatus)
            s.server().addScriptedReply(reply("DELETE", "a.txt", scriptedStatus, "Deleting is not allowed"));

        // The status of the whole run is ignored on purpose: the rows differ in the status of the
        // single item, and that is what is compared.
        propagate(s, result.itemPtrs);
        const auto item = itemFor(result, "a.txt");
        QCOMPARE(int(item->_status), expected);
        QCOMPARE(item->_errorString, error);
        QCOMPARE(paths(s.journalRows()), recordKept ? QStringList({ "a.txt", "b.txt" }) : QStringList({ "b.txt" }));
        // The server's disk is checked only when the server handled the DELETE itself. In the 404
        // row the answer merely claims that the file is gone.
        if (!scriptedStatus)
            QVERIFY(!QFile::exists(s.server().localPath("alice/a.txt")));
    }

    // A removal that finds nothing at its name (404), because the server moved a folder above its
    // folder since discovery: the item lives on at the new place, and the next run must list its
    // folder there instead of trusting that folder's unchanged tag and leaving the item unseen.
    void testDeleteBelowAFolderMovedOnTheServer_data()
    {
        QTest::addColumn<QString>("removed");
        QTest::addColumn<QStringList>("discovered");
        QTest::addColumn<QString>("comesBack");
        QTest::newRow("a file") << QStringLiteral("d/Fotos é/a.txt") << QStringList { "d/Fotos é/a.txt REMOVE Up File" }
                                << QStringLiteral("sub/Fotos é/a.txt NEW Down File");
        QTest::newRow("a folder") << QStringLiteral("d/Fotos é/e/")
                                  << QStringList { "d/Fotos é/e REMOVE Up Directory", "d/Fotos é/e/c.txt REMOVE Up File" }
                                  << QStringLiteral("sub/Fotos é/e NEW Down Directory");
    }

    void testDeleteBelowAFolderMovedOnTheServer()
    {
        QFETCH(QString, removed);
        QFETCH(QStringList, discovered);
        QFETCH(QString, comesBack);
        SyncScenario s;
        QVERIFY(s.start());
        // A trailing slash in `removed` makes it a folder. b.txt stays beside the removed item, so
        // "Fotos é" itself survives locally and only the item below it is to be deleted.
        s.synced("d/").synced("d/Fotos é/").synced("d/Fotos é/b.txt").synced(removed, "kept");
        if (removed.endsWith(QLatin1Char('/')))
            s.synced(removed + QStringLiteral("c.txt"));
        s.removeLocal(removed);
        const auto result = s.discover();
        // Discovery names folders without the trailing slash that the scenario uses: "d/Fotos
        // é/e/" has to be looked up as "d/Fotos é/e".
        const QString item = removed.endsWith(QLatin1Char('/')) ? removed.chopped(1) : removed;
        QCOMPARE(actions(result), discovered);
        // Has to come after discovery: the planned DELETE still names a path below "d", which no
        // longer exists on the server, and is therefore answered with 404.
        s.moveServer("d", "sub");

        QCOMPARE(propagate(s, result.itemPtrs).status, SyncFileItem::Success);
        // The run counts as a success, but the item still shows that it was a 404 that ended it.
        // That tells this case apart from a deletion that really took place.
        QCOMPARE(itemFor(result, item)->_httpStatusCode, quint16(404));
        const QStringList next = s.pending();
        // Only the presence of the row is required, because the next run may also list other
        // consequences of the folder's move.
        QVERIFY2(next.contains(comesBack), qPrintable(next.join(QLatin1String("; "))));
    }

    // In suffix mode a placeholder is deleted under the server's name, without the suffix, and only a real suffix is cut.
    void testDeletePlaceholderInSuffixMode_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("server");
        QTest::newRow("with suffix") << QStringLiteral("v e.txt.Veldora_virtual") << QStringLiteral("v e.txt");
        QTest::newRow("without suffix") << QStringLiteral("ve.txt") << QStringLiteral("ve.txt");
    }

    void testDeletePlaceholderInSuffixMode()
    {
        QFETCH(QString, local);
        QFETCH(QString, server);
        SyncScenario s;
        QVERIFY(s.start());
        // The file is created on the server only, without a local file or a discovery run. The
        // item is written by hand below, so the test depends only on how the propagation derives
        // the server's name.
        s.serverFile(server);
        ServerLock lock;
        lock.owner = QStringLiteral("alice");
        lock.token = QStringLiteral("tok");
        QVERIFY(s.server().setLock(QStringLiteral("alice/") + server, lock));
        // Must be set before propagate(), which passes the scenario's options on to the
        // propagator.
        s.options()._vfs = QSharedPointer<Vfs>(new SuffixVfs);
        SyncFileItemPtr item(new SyncFileItem);
        // Both paths carry the local name, suffix included. If the propagation did not cut the
        // suffix, the DELETE would go to "v e.txt.Veldora_virtual", which the server does not
        // have.
        item->_file = item->_originalPath = local;
        item->_type = ItemTypeVirtualFile;
        item->_instruction = TRELM_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Up;
        item->_locked = SyncFileItem::LockStatus::LockedItem;
        // The same token as in the lock set on the server; with another one the DELETE would be
        // refused and the name would not be tested.
        item->_lockToken = QStringLiteral("tok");

        propagate(s, { item });
        QCOMPARE(item->_status, SyncFileItem::Success);
        const auto deletes = requestsOf(s, "DELETE");
        QCOMPARE(deletes.size(), 1);
        // davUrl() ends with a slash, so the encoded name can be appended directly: "v e.txt"
        // becomes "v%20e.txt". The logged target holds only the path, while the If header holds
        // the full URL, hence the two forms in the checks below.
        const QByteArray url = s.server().davUrl(QStringLiteral("alice")).toEncoded() + QUrl::toPercentEncoding(server, "/");
        QCOMPARE(deletes.first().target, QUrl::fromEncoded(url).path(QUrl::FullyEncoded).toUtf8());
        // The lock names the resource the request goes to.
        QCOMPARE(deletes.first().header("If"), QByteArray("<" + url + "> (<opaquelocktoken:tok>)"));
        QVERIFY(!QFile::exists(s.server().localPath(QStringLiteral("alice/") + server)));
    }

    // A folder's deletion forgets everything below it, and nothing beside it.
    void testDeleteFolderForgetsItsContent()
    {
        SyncScenario s;
        QVERIFY(s.start());
        // "dd.txt" begins with the same letter as the folder "d", so clearing records by a plain
        // name prefix would wrongly take it along. Removing "d" has to clear "d", "d/x.txt", "d/e"
        // and "d/e/y.txt".
        s.synced("d/").synced("d/x.txt").synced("d/e/").synced("d/e/y.txt").synced("dd.txt").removeLocal("d/");
        const auto result = s.discover();
        QCOMPARE(propagate(s, result.itemPtrs).status, SyncFileItem::Success);
        QCOMPARE(paths(s.journalRows()), QStringList { "dd.txt" });
        // One request is enough for the whole tree; the items below the folder must not send a
        // DELETE of their own.
        QCOMPARE(requestsOf(s, "DELETE").size(), 1);
        QVERIFY(!QFileInfo::exists(s.server().localPath("alice/d")));
    }

    // Headers of the DELETE: the lock token names the full, encoded URL; the trash bin is skipped only on request.
    void testDeleteHeaders_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("permanent");
        QTest::newRow("plain") << false << false;
        QTest::newRow("locked") << true << false;
        QTest::newRow("permanent") << false << true;
    }

    void testDeleteHeaders()
    {
        QFETCH(bool, locked);
        QFETCH(bool, permanent);
        SyncScenario s;
        QVERIFY(s.start());
        s.account()->setCapabilities({ { QStringLiteral("files"), QVariantMap { { QStringLiteral("locking"), QStringLiteral("1.0") } } } });
        // The space and the umlaut are there for the encoding: "sub dir/ä b.txt" has to appear as
        // "sub%20dir/%C3%A4%20b.txt" in the If header.
        s.synced("sub dir/").synced("sub dir/ä b.txt").removeLocal("sub dir/ä b.txt");
        if (locked) {
            ServerLock lock;
            lock.ownerType = 2;
            lock.owner = QStringLiteral("alice");
            lock.token = QStringLiteral("tok-1");
            QVERIFY(s.server().setLock(QStringLiteral("alice/sub dir/ä b.txt"), lock));
        }
        const auto result = s.discover();
        const auto item = itemFor(result, "sub dir/ä b.txt");
        // itemFor() may return null, and the lines below dereference the item; stopping here gives
        // a failed check instead of a crash.
        QVERIFY(item);
        if (locked) {
            // As a listing of the folder reports the lock.
            item->_locked = SyncFileItem::LockStatus::LockedItem;
            item->_lockOwnerType = SyncFileItem::LockOwnerType::TokenLock;
            item->_lockToken = QStringLiteral("tok-1");
        }
        // Set on the item between discovery and propagation, as a per-item wish. It is independent
        // of the lock, and the two headers are checked separately.
        item->_requestPermanentDeletion = permanent;

        propagate(s, result.itemPtrs);
        QCOMPARE(item->_status, SyncFileItem::Success);
        const auto deletes = requestsOf(s, "DELETE");
        QCOMPARE(deletes.size(), 1);
        const QByteArray url = s.server().davUrl(QStringLiteral("alice")).toEncoded() + "sub%20dir/%C3%A4%20b.txt";
        // A header that was not sent reads as empty, so the rows without a lock also prove that no
        // If header goes out. With the lock the value is the full URL in angle brackets followed
        // by "(<opaquelocktoken:tok-1>)".
        QCOMPARE(deletes.first().header("If"),
            locked ? QByteArray("<" + url + "> (<opaquelocktoken:" + item->_lockToken.toUtf8() + ">)") : QByteArray());
        QCOMPARE(deletes.first().header("X-QM-Skip-Trashbin"), permanent ? QByteArray("true") : QByteArray());
    }

    // The server holds a token lock: a DELETE without the token, or naming another resource, does not get through.
    void testServerHonoursLockTokens_data()
    {
        // %1 stands for the user's DAV URL and %2 for the server's root URL, both known only once
        // the server runs. No token at all gives 423, while a token or a resource that does not
        // match gives 412. A header that names no resource applies to the one requested, which is
        // why the untagged token gets through.
        QTest::addColumn<QByteArray>("ifHeader");
        QTest::addColumn<int>("expected");
        QTest::newRow("none") << QByteArray() << 423;
        QTest::newRow("own token") << QByteArray("<%1a.txt> (<opaquelocktoken:tok-1>)") << 204;
        QTest::newRow("untagged own token") << QByteArray("(<opaquelocktoken:tok-1>)") << 204;
        QTest::newRow("path relative to the sync folder") << QByteArray("<%2a.txt> (<opaquelocktoken:tok-1>)") << 412;
        QTest::newRow("other token") << QByteArray("<%1a.txt> (<opaquelocktoken:tok-2>)") << 412;
    }

    void testServerHonoursLockTokens()
    {
        QFETCH(QByteArray, ifHeader);
        QFETCH(int, expected);
        // Works with the bare fixture and a DeleteJob, without journal or propagator, so that each
        // row can send a header that the propagation itself would not build.
        ServerFixture<> fx;
        QVERIFY(fx.start());
        QVERIFY(fx.writeFile(QStringLiteral("alice/a.txt"), "x"));
        ServerLock lock;
        lock.ownerType = 2;
        lock.owner = QStringLiteral("alice");
        // The token is stored here with its scheme in front, while the other tests store it bare.
        // The client writes the If header in the same way for both.
        lock.token = QStringLiteral("opaquelocktoken:tok-1");
        QVERIFY(fx.server.setLock(QStringLiteral("alice/a.txt"), lock));

        const QByteArray dav = fx.server.davUrl(QStringLiteral("alice")).toEncoded();
        QMap<QByteArray, QByteArray> headers;
        if (!ifHeader.isEmpty())
            headers.insert("If", QByteArray(ifHeader).replace("%1", dav).replace("%2", fx.server.url().toEncoded()));
        auto *job = new DeleteJob(fx.account, QStringLiteral("a.txt"), headers);
        QSignalSpy done(job, &DeleteJob::finishedSignal);
        job->start();
        QVERIFY(done.wait());
        QCOMPARE(done.first().first().value<QNetworkReply *>()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), expected);
        // The file must be gone after a 204 and still be there after each refusal; a correct
        // status code alone would not show that.
        QCOMPARE(QFile::exists(fx.server.localPath(QStringLiteral("alice/a.txt"))), expected != 204);
    }

    // A local rename reaches the server as a MOVE that never overwrites; the record moves with its checksum.
    void testMoveFile()
    {
        SyncScenario s;
        QVERIFY(s.start());
        s.synced("a.txt", "content").synced("sub dir/").moveLocal("a.txt", "sub dir/ü 1.txt");
        SyncJournalFileRecord before;
        // Read before the propagation, because afterwards there is no record left under the old
        // name to compare with.
        QVERIFY(s.journal().getFileRecord(QStringLiteral("a.txt"), &before));
        const auto result = s.discover();
        QCOMPARE(actions(result), QStringList { "a.txt -> sub dir/ü 1.txt RENAME Up File" });

        QCOMPARE(propagate(s, result.itemPtrs).status, SyncFileItem::Success);
        const auto moves = requestsOf(s, "MOVE");
        QCOMPARE(moves.size(), 1);
        QCOMPARE(moves.first().header("Overwrite"), QByteArray("F"));
        // The destination is the absolute, encoded path without scheme and host: "sub dir/ü 1.txt"
        // becomes "sub%20dir/%C3%BC%201.txt".
        QCOMPARE(moves.first().header("Destination"), QByteArray("/remote.php/dav/files/alice/sub%20dir/%C3%BC%201.txt"));
        QVERIFY(QFile::exists(s.server().localPath(QStringLiteral("alice/sub dir/ü 1.txt"))));
        QCOMPARE(paths(s.journalRows()), QStringList({ "sub dir", "sub dir/ü 1.txt" }));
        SyncJournalFileRecord after;
        QVERIFY(s.journal().getFileRecord(QStringLiteral("sub dir/ü 1.txt"), &after));
        // The same checksum and file id under the new name show that the record was carried over
        // and not built anew, so the server's file keeps its identity.
        QCOMPARE(after._checksumHeader, before._checksumHeader);
        QCOMPARE(after._fileId, before._fileId);
    }

    // A refused MOVE puts the local item back; a MOVE onto something that appeared
    // meanwhile is refused by the server (412) and both files stay.
    void testMoveRefused_data()
    {
        QTest::addColumn<int>("scriptedStatus"); // 0: a file appears at the target
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("anotherSync");
        // The two rows differ in more than the status: a clash with a new file asks for another
        // sync, because discovery has not seen that file yet, while a plain refusal does not.
        QTest::newRow("target appeared") << 0 << int(SyncFileItem::SoftError) << true;
        QTest::newRow("403") << 403 << int(SyncFileItem::NormalError) << false;
    }

    void testMoveRefused()
    {
        QFETCH(int, scriptedStatus);
        QFETCH(int, expected);
        QFETCH(bool, anotherSync);
        SyncScenario s;
        QVERIFY(s.start());
        s.synced("a.txt", "mine").moveLocal("a.txt", "b.txt");
        const auto result = s.discover();
        QCOMPARE(actions(result), QStringList { "a.txt -> b.txt RENAME Up File" });
        // Both variants are set up after discovery. If b.txt existed on the server earlier,
        // discovery would see it and plan something other than a simple rename.
        if (scriptedStatus)
            s.server().addScriptedReply(reply("MOVE", "a.txt", scriptedStatus, "Moving is not allowed"));
        else
            s.serverFile("b.txt", "theirs");

        const Run run = propagate(s, result.itemPtrs);
        const auto item = itemFor(result, "a.txt");
        QCOMPARE(int(item->_status), expected);
        QCOMPARE(run.anotherSyncNeeded, anotherSync);
        if (scriptedStatus)
            QCOMPARE(item->_errorString, QStringLiteral("Moving is not allowed"));
        // A row of the local tree holds name and size; "mine" has 4 bytes. That b.txt is missing
        // here shows that the local rename was undone and not just reported as failed.
        QCOMPARE(s.localTree(), QStringList { "a.txt 4" });
        QCOMPARE(paths(s.journalRows()), QStringList { "a.txt" });
        QVERIFY(QFile::exists(s.server().localPath(QStringLiteral("alice/a.txt"))));
        // The content is read as well, because the mere existence of b.txt would not show whether
        // the MOVE had overwritten it.
        if (!scriptedStatus) {
            QFile theirs(s.server().localPath(QStringLiteral("alice/b.txt")));
            QVERIFY(theirs.open(QIODevice::ReadOnly));
            QCOMPARE(theirs.readAll(), QByteArray("theirs"));
        }
    }

    // Without an answer the server may have moved the item: the local rename stays and the next run looks again.
    void testMoveWithoutAnswerKeepsLocalRename()
    {
        SyncScenario s;
        QVERIFY(s.start());
        s.synced("a.txt", "mine").moveLocal("a.txt", "b.txt");
        const auto result = s.discover();
        // The reply is held back for 3000 ms, longer than the timeout set below, so the job gives
        // up before any answer arrives.
        ScriptedReply slow = reply("MOVE", "a.txt", 0);
        slow.delayMs = 3000;
        s.server().addScriptedReply(slow);

        // The timeout is static and applies to the whole process. It is restored right after the
        // run and before the first check, because a failing QVERIFY or QCOMPARE returns from the
        // function at once and would leave the short timeout to the tests that follow.
        const int oldTimeout = AbstractNetworkJob::httpTimeout;
        AbstractNetworkJob::httpTimeout = 1;
        const Run run = propagate(s, result.itemPtrs);
        AbstractNetworkJob::httpTimeout = oldTimeout;

        const auto item = itemFor(result, "a.txt");
        QVERIFY(item->_status != SyncFileItem::Success);
        // Code 0 means that no HTTP answer came in, which separates this case from a refusal such
        // as 403, where the local rename is undone.
        QCOMPARE(item->_httpStatusCode, quint16(0));
        QVERIFY(run.anotherSyncNeeded);
        // The local tree has the new name and the journal still has the old one. This difference
        // is kept on purpose: it lets the next discovery find the rename again and compare it with
        // what the server really has.
        QCOMPARE(s.localTree(), QStringList { "b.txt 4" });
        QCOMPARE(paths(s.journalRows()), QStringList { "a.txt" });
    }

    // Moved back by the user while the MOVE was on its way: the server has the file at the new
    // name only, so the next run carries the move back instead of removing it on both sides.
    void testMoveUndoneLocallyDuringTheRun()
    {
        SyncScenario s;
        QVERIFY(s.start());
        s.synced("日本語.md", "mine").moveLocal("日本語.md", "a.txt");
        const auto result = s.discover();
        // Done after discovery, so the items still ask for the move to a.txt although the file is
        // back under its first name. The server then has a.txt and the local side 日本語.md.
        s.moveLocal("a.txt", "日本語.md");

        QCOMPARE(propagate(s, result.itemPtrs).status, SyncFileItem::Success);
        // The journal follows the server and not the local disk. With a.txt recorded, the next
        // discovery sees a local rename from a.txt to 日本語.md; with the old name recorded, it would
        // look as if the server had removed the file.
        QCOMPARE(paths(s.journalRows()), QStringList { "a.txt" });
        QCOMPARE(actions(s.discover()), QStringList { "a.txt -> 日本語.md RENAME Up File" });
    }

    // A moved folder moves its records and the block-list entries below it; the items below send nothing.
    void testMoveFolder()
    {
        SyncScenario s;
        QVERIFY(s.start());
        s.synced("d/").synced("d/f.txt").synced("d/x/").moveLocal("d", "e");
        // "d/y/" lies below the moved folder and has to become "e/y/". "dd/" only shares the first
        // letter and must stay as it is.
        QVERIFY(s.journal().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { "d/y/", "dd/" }));
        const auto result = s.discover();
        QCOMPARE(propagate(s, result.itemPtrs).status, SyncFileItem::Success);
        // The MOVE of the folder takes f.txt and x along on the server, so a request for either of
        // them would name a path that no longer exists.
        QCOMPARE(requestsOf(s, "MOVE").size(), 1);
        QCOMPARE(paths(s.journalRows()), QStringList({ "e", "e/f.txt", "e/x" }));
        QVERIFY(QFile::exists(s.server().localPath(QStringLiteral("alice/e/f.txt"))));
        bool ok = false;
        QCOMPARE(s.journal().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok), QStringList({ "e/y/", "dd/" }));
    }

    // Until a moved folder's content is synced its records name no server etag: a run cut
    // there (a crash) must list them again to find the new server file below.
    void testMoveFolderEtagsWrittenAfterContent()
    {
        SyncScenario s;
        QVERIFY(s.start());
        // The new file is put on the server below the old name, since the server has not heard of
        // the local move yet. It is the content that must not be missed once the folder is called
        // "e".
        s.synced("d/").synced("d/x/").moveLocal("d", "e").serverFile("d/x/n.txt", "new on the server");
        const auto result = s.discover();
        QStringList recordedAtMove;
        // Called as items complete, so it reads the journal in the middle of the run, the state
        // that a crash at that moment would leave behind. A failing QVERIFY in here leaves only
        // the lambda, not the test function.
        const Run run = propagate(s, result.itemPtrs, [&](const SyncFileItemPtr &item) {
            if (item->_instruction != TRELM_INSTRUCTION_RENAME)
                return;
            SyncJournalFileRecord record;
            QVERIFY(s.journal().getFileRecord(item->_renameTarget, &record));
            recordedAtMove << item->_renameTarget + QLatin1Char(' ') + QString::fromUtf8(record._etag);
        });
        QCOMPARE(run.status, SyncFileItem::Success);
        // Both the moved folder and the folder inside it are recorded with an etag that matches
        // nothing on the server, the outer one first. If "e/x" had its real etag already, a run
        // cut here would take it for unchanged and never find n.txt.
        QCOMPARE(recordedAtMove, QStringList({ "e _invalid_", "e/x _invalid_" }));
        // 17 is the length of "new on the server": the file was downloaded to its new place in the
        // same run that moved the folder.
        QCOMPARE(s.localTree(), QStringList({ "e/", "e/x/", "e/x/n.txt 17" }));
        SyncJournalFileRecord inner;
        QVERIFY(s.journal().getFileRecord(QStringLiteral("e/x"), &inner));
        // Once the content is there, the placeholder is replaced by the server's current etag, so
        // the next run need not list the folder again.
        QCOMPARE(inner._etag, s.server().etag(QStringLiteral("alice/e/x")));
    }

    void testAdjustSelectiveSync()
    {
        SyncScenario s;
        QVERIFY(s.start());
        // Two entries must change, the folder itself and one below it, and two must not: "AB/"
        // merely begins with the same letter, and in "x/A/" the name stands deeper in the path.
        // The folder names are passed without a trailing slash while the list entries carry one.
        QVERIFY(s.journal().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { "A/x/", "A/", "AB/", "x/A/" }));
        QVERIFY(PropagateRemoteMove::adjustSelectiveSync(&s.journal(), QStringLiteral("A"), QStringLiteral("B")));
        bool ok = false;
        QCOMPARE(s.journal().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
            QStringList({ "B/x/", "B/", "AB/", "x/A/" }));
    }

    // MKCOL answers: 201 records the new folder with its file id and no etag; 405 is
    // success only when what exists is a folder.
    void testMkdirAnswers_data()
    {
        QTest::addColumn<QString>("setup"); // what happens on the server after discovery
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("errorPart");
        QTest::newRow("created") << QString() << int(SyncFileItem::Success) << QString();
        QTest::newRow("folder exists") << QStringLiteral("folder") << int(SyncFileItem::Success) << QString();
        QTest::newRow("file exists") << QStringLiteral("file") << int(SyncFileItem::NormalError)
                                     << QStringLiteral("the server has a file of that name");
        QTest::newRow("200") << QStringLiteral("200") << int(SyncFileItem::NormalError)
                             << QStringLiteral("Expected 201, but received \"200 OK\"");
        // Here the MKCOL itself is answered normally and only the request for the folder's
        // properties fails. The item must then count as failed and leave no record, although the
        // folder already exists on the server.
        QTest::newRow("properties fail") << QStringLiteral("propfind") << int(SyncFileItem::NormalError)
                                         << QStringLiteral("Server is broken");
    }

    void testMkdirAnswers()
    {
        QFETCH(QString, setup);
        QFETCH(int, expected);
        QFETCH(QString, errorPart);
        SyncScenario s;
        QVERIFY(s.start());
        s.localDir("n/");
        const auto result = s.discover();
        QCOMPARE(actions(result), QStringList { "n NEW Up Directory" });
        // What happens on the server is set up only after discovery, so the plan is the same in
        // each row, a new folder to create, and only the answers differ.
        if (setup == QLatin1String("folder")) {
            s.serverDir("n/");
            // The share type gives the existing folder a property that the client can learn only
            // by asking for it; the check of _isShared at the end relies on it.
            QVERIFY(s.server().setShareTypes(QStringLiteral("alice/n"), { 3 }));
        } else if (setup == QLatin1String("file")) {
            s.serverFile("n", "a file");
        } else if (setup == QLatin1String("200")) {
            s.server().addScriptedReply(reply("MKCOL", "n", 200));
        } else if (setup == QLatin1String("propfind")) {
            s.server().addScriptedReply(reply("PROPFIND", "n", 500, "Server is broken"));
        }

        propagate(s, result.itemPtrs);
        const auto item = itemFor(result, "n");
        QCOMPARE(int(item->_status), expected);
        // Without an expected text the error must really be empty. A contains() with an empty
        // string would be true for any message and check nothing.
        QVERIFY2(errorPart.isEmpty() ? item->_errorString.isEmpty() : item->_errorString.contains(errorPart),
            qPrintable(item->_errorString));
        SyncJournalFileRecord record;
        QVERIFY(s.journal().getFileRecord(QStringLiteral("n"), &record));
        // A record is written exactly when the item succeeds. A record left after a failure would
        // make the next run believe that the folder exists on the server.
        QCOMPARE(record.isValid(), expected == int(SyncFileItem::Success));
        if (record.isValid()) {
            // Only a created folder's answer carries its file id.
            QCOMPARE(record._fileId, setup.isEmpty() ? s.server().fileId(QStringLiteral("alice/n")) : QByteArray());
            // Without an etag the next discovery does not take the folder for unchanged but
            // fetches the etag, as the second run of the end-to-end test shows.
            QVERIFY(record._etag.isEmpty());
            QCOMPARE(record._type, ItemTypeDirectory);
            QCOMPARE(item->_isShared, setup == QLatin1String("folder"));
        }
        if (setup == QLatin1String("file"))
            QVERIFY(QFileInfo(s.server().localPath(QStringLiteral("alice/n"))).isFile());
    }

    // A local folder in place of a server file: DELETE first, and the MKCOL follows even when the DELETE fails.
    void testMkdirReplacingAFile_data()
    {
        QTest::addColumn<bool>("deleteFails");
        QTest::newRow("deleted") << false;
        QTest::newRow("delete fails") << true;
    }

    void testMkdirReplacingAFile()
    {
        QFETCH(bool, deleteFails);
        SyncScenario s;
        QVERIFY(s.start());
        // The same name goes from a synced file to a local folder, which discovery reports as one
        // TYPE_CHANGE item instead of a removal and a creation.
        s.synced("t").removeLocal("t").localDir("t/");
        const auto result = s.discover();
        QCOMPARE(actions(result), QStringList { "t TYPE_CHANGE Up Directory" });
        if (deleteFails)
            s.server().addScriptedReply(reply("DELETE", "t", 500));

        propagate(s, result.itemPtrs);
        // Only the two methods of interest are collected, in the order of the log, so other
        // requests of the run do not disturb the comparison while a swapped order would.
        QStringList methods;
        for (const auto &request : s.server().requests()) {
            if (request.method == "DELETE" || request.method == "MKCOL")
                methods << QString::fromLatin1(request.method);
        }
        QCOMPARE(methods, QStringList({ "DELETE", "MKCOL" }));
        const auto item = itemFor(result, "t");
        // After a failed DELETE the file is still on the server and the MKCOL meets it, so the
        // item ends as an error just as in the "file exists" row above.
        QCOMPARE(item->_status, deleteFails ? SyncFileItem::NormalError : SyncFileItem::Success);
        QCOMPARE(QFileInfo(s.server().localPath(QStringLiteral("alice/t"))).isDir(), !deleteFails);
    }

    // Deletes, moves and new folders of one local session, in one run.
    void testTwoWayRunEndToEnd()
    {
        SyncScenario s;
        QVERIFY(s.start());
        s.synced("keep.txt").synced("gone.txt").synced("old/").synced("old/in.txt").synced("dead/").synced("dead/x.txt");
        // The changes cover a deleted file, a deleted folder with content, a moved folder with
        // content and two nested new folders. In the last case the outer folder has to exist on
        // the server before the inner one can be created.
        s.removeLocal("gone.txt").removeLocal("dead/").moveLocal("old", "new").localDir("fresh/").localDir("fresh/deeper/");
        const auto result = s.discover();
        QCOMPARE(propagate(s, result.itemPtrs).status, SyncFileItem::Success);

        const QString root = s.server().localPath(QStringLiteral("alice"));
        QStringList serverTree;
        // Both old and new names are probed and only those that exist are listed, so a leftover
        // such as "old" or "dead" would show up in the comparison. "new/in.txt" stands for the
        // folder's move together with its content.
        for (const char *p : { "keep.txt", "gone.txt", "old", "new/in.txt", "dead", "fresh/deeper" }) {
            if (QFileInfo::exists(root + QLatin1Char('/') + QLatin1String(p)))
                serverTree << QLatin1String(p);
        }
        QCOMPARE(serverTree, QStringList({ "keep.txt", "new/in.txt", "fresh/deeper" }));
        QCOMPARE(paths(s.journalRows()), QStringList({ "fresh", "fresh/deeper", "keep.txt", "new", "new/in.txt" }));
        // New folders are recorded without an etag: the next run only fetches it, and then nothing is left to do.
        const auto second = s.discover();
        QCOMPARE(actions(second), QStringList({ "fresh UPDATE_METADATA Down Directory", "fresh/deeper UPDATE_METADATA Down Directory" }));
        QCOMPARE(propagate(s, second.itemPtrs).status, SyncFileItem::Success);
        // The third discovery must find nothing: a run that left something behind would make the
        // client sync the same items again and again.
        QCOMPARE(actions(s.discover()), QStringList());
    }

    // Uploads the server was still finishing when the last run ended are settled one after another.
    void testCleanupPolls()
    {
        SyncScenario s;
        QVERIFY(s.start());
        AsyncUploads async;
        async.enabled = true;
        // With 0 pending polls the first question about an upload already gets the final answer,
        // so exactly two requests are expected below for two files.
        async.pendingPolls = 0;
        s.server().setAsyncUploads(async);
        QStringList pollUrls;
        // Plays the end of an interrupted run for each file: the body is sent, the server names a
        // place to ask for the result, and only that address is stored in the journal. No file
        // record is written, which is left to the cleanup job.
        for (const QString &name : { QStringLiteral("p1.txt"), QStringLiteral("p2.txt") }) {
            s.localFile(name, "polled");
            auto *put = new SimpleFileJob(s.account(), QStringLiteral("/") + name);
            QSignalSpy done(put, &SimpleFileJob::finishedSignal);
            // The buffer is a child of the job, so it lives as long as the request that reads from
            // it and is deleted along with it.
            auto *body = new QBuffer(put);
            body->setData("polled");
            put->startRequest("PUT", QNetworkRequest(), body);
            QVERIFY(done.wait());
            const QByteArray location = done.first().first().value<QNetworkReply *>()->rawHeader("TW-JobStatus-Location");
            QVERIFY(!location.isEmpty());
            SyncJournalDb::PollInfo info;
            info._file = name;
            info._url = QString::fromUtf8(location);
            // Time and size have to describe the local file as it was uploaded; "polled" has 6
            // bytes.
            info._modtime = SyncScenario::defaultMtime;
            info._fileSize = 6;
            s.journal().setPollInfo(info);
            pollUrls << info._url;
        }
        // Drops the two PUT requests from the log, so what is counted further down is the polling
        // alone.
        s.server().clearRequests();

        auto *job = new CleanupPollsJob(s.account(), &s.journal(), s.localRoot(), s.options()._vfs);
        QSignalSpy finished(job, &CleanupPollsJob::finished);
        QSignalSpy aborted(job, &CleanupPollsJob::aborted);
        job->start();
        QVERIFY(finished.wait());
        QCOMPARE(aborted.size(), 0);
        // For each settled upload the stored poll gives way to a file record with the server's
        // file id. A poll left behind would be asked again at the next start.
        QVERIFY(s.journal().getPollInfos().isEmpty());
        QCOMPARE(paths(s.journalRows()), QStringList({ "p1.txt", "p2.txt" }));
        SyncJournalFileRecord record;
        QVERIFY(s.journal().getFileRecord(QStringLiteral("p1.txt"), &record));
        QCOMPARE(record._fileId, s.server().fileId(QStringLiteral("alice/p1.txt")));
        QStringList polled;
        for (const auto &request : s.server().requests())
            polled << QString::fromUtf8(request.target);
        QCOMPARE(polled.size(), 2);
        // The uploads are asked in the order in which they were stored. endsWith() is used because
        // the stored address may hold more in front than the request target, which does not name
        // the host.
        QVERIFY2(pollUrls.first().endsWith(polled.first()), qPrintable(polled.join(' ')));
    }

    // Every finished item counts for the account's client status report, by its outcome.
    void testClientStatusOfFinishedItems_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("direction");
        QTest::addColumn<int>("httpCode");
        QTest::addColumn<QString>("exception");
        QTest::addColumn<QString>("exceptionMessage");
        QTest::addColumn<QByteArray>("recorded"); // empty: nothing
        const int up = SyncFileItem::Up;
        const int down = SyncFileItem::Down;
        const int normal = SyncFileItem::NormalError;
        // The same code 500 is counted under a different name for a download and for an upload, so
        // the direction of the item takes part in the choice.
        QTest::newRow("download 500") << normal << down << 500 << QString() << QString() << QByteArray("DownloadError.SERVER_ERROR");
        QTest::newRow("upload 500") << normal << up << 500 << QString() << QString() << QByteArray("UploadError.SERVER_ERROR");
        QTest::newRow("success 204") << int(SyncFileItem::Success) << up << 204 << QString() << QString() << QByteArray();
        // Code 0 means that there was no HTTP answer; a lost connection is not counted as a server
        // error.
        QTest::newRow("no answer") << normal << down << 0 << QString() << QString() << QByteArray();
        QTest::newRow("virus") << normal << up << 415 << QStringLiteral("Sabre\\DAV\\Exception\\UnsupportedMediaType")
                               << QStringLiteral("Virus Eicar-Test-Signature is detected") << QByteArray("UploadResult.VIRUS_DETECTED");
        // Same code and direction as the row before; only the exception's name and message decide
        // whether a 415 counts as a virus or as an ordinary server error.
        QTest::newRow("415 without virus") << normal << up << 415 << QStringLiteral("UnsupportedMediaType")
                                           << QStringLiteral("bad type") << QByteArray("UploadError.SERVER_ERROR");
        // In the name rows the HTTP code is 0, so the item's status alone decides. A clash is
        // recorded for a download but not for an upload, whereas an invalid name is recorded for
        // an upload too, under the same DownloadError name.
        QTest::newRow("name clash down") << int(SyncFileItem::FileNameClash) << down << 0 << QString() << QString()
                                         << QByteArray("DownloadError.CONFLICT_INVALID_CHARACTERS");
        QTest::newRow("name clash up") << int(SyncFileItem::FileNameClash) << up << 0 << QString() << QString() << QByteArray();
        QTest::newRow("invalid name up") << int(SyncFileItem::FileNameInvalid) << up << 0 << QString() << QString()
                                         << QByteArray("DownloadError.CONFLICT_INVALID_CHARACTERS");
    }

    void testClientStatusOfFinishedItems()
    {
        QFETCH(int, status);
        QFETCH(int, direction);
        QFETCH(int, httpCode);
        QFETCH(QString, exception);
        QFETCH(QString, exceptionMessage);
        QFETCH(QByteArray, recorded);
        // Declared before the scenario and therefore destroyed after it, so the settings folder
        // still exists while the account is being torn down.
        QTemporaryDir conf;
        SyncScenario s;
        QVERIFY(startReporting(s, conf));

        SyncFileItemPtr item(new SyncFileItem);
        item->_file = QStringLiteral("x.txt");
        item->_type = ItemTypeFile;
        // The item goes in with its outcome already written into it, so the rows can cover
        // statuses and codes without making the server produce each of them.
        item->_instruction = TRELM_INSTRUCTION_ERROR;
        item->_status = SyncFileItem::Status(status);
        item->_direction = SyncFileItem::Direction(direction);
        item->_httpStatusCode = quint16(httpCode);
        item->_serverExceptionName = exception;
        item->_serverExceptionMessage = exceptionMessage;
        propagate(s, { item });

        ClientStatusReportingDatabase database(s.account().data());
        QStringList names;
        for (const auto &record : database.getClientStatusReportingRecords())
            names << QString::fromUtf8(record._name);
        // The whole list is compared: a row with a name demands exactly one record, and an empty
        // one demands that nothing was written.
        QCOMPARE(names, recorded.isEmpty() ? QStringList() : QStringList { QString::fromUtf8(recorded) });
    }

    // A download stored under a case-clash name counts for the account's client status report.
    void testCaseClashCopyIsReported()
    {
        QTemporaryDir conf;
        SyncScenario s;
        QVERIFY(startReporting(s, conf));
        s.localFile(QStringLiteral("Doc.txt"), "existing");
        // The downloaded data waits under a temporary name beside the existing Doc.txt, the state
        // in which a download finds its final name taken.
        const QString downloaded = s.localRoot() + QStringLiteral(".doc.txt.~1");
        QVERIFY(TestFiles::writeFile(downloaded, "downloaded"));

        QSet<QString> bulkExcluded;
        // This propagator is never started; it only provides the surroundings for the direct call
        // of createCaseClashConflict() below.
        TarnwickPropagator propagator(s.account(), s.localRoot(), QStringLiteral("/"), &s.journal(), bulkExcluded);
        SyncFileItemPtr item(new SyncFileItem);
        item->_file = QStringLiteral("Doc.txt");
        item->_type = ItemTypeFile;
        item->_direction = SyncFileItem::Down;
        item->_instruction = TRELM_INSTRUCTION_CASE_CLASH_CONFLICT;
        // The result is an optional error text: empty means success. The message is therefore
        // dereferenced only when there is one.
        const auto error = propagator.createCaseClashConflict(item, downloaded);
        QVERIFY2(!error, qPrintable(error ? *error : QString()));

        ClientStatusReportingDatabase database(s.account().data());
        QStringList names;
        for (const auto &record : database.getClientStatusReportingRecords())
            names << QString::fromUtf8(record._name);
        QCOMPARE(names, QStringList { QStringLiteral("DownloadError.CONFLICT_CASECLASH") });
    }

    // The engine settles stored polls before its run; a poll the server keeps failing or never
    // finishes does not hold the run up: it is asked once per start, and again at the next.
    void testEngineSettlesPollsFirst_data()
    {
        QTest::addColumn<bool>("serverFails");
        QTest::addColumn<int>("pendingPolls"); // -1: the server never finishes the upload
        QTest::newRow("finished") << false << 0;
        // The upload itself is finished in this row (0 pending polls); it is the GET for its
        // result that fails, which the test scripts below.
        QTest::newRow("server keeps failing") << true << 0;
        QTest::newRow("server never settles") << false << -1;
    }

    void testEngineSettlesPollsFirst()
    {
        QFETCH(bool, serverFails);
        QFETCH(int, pendingPolls);
        // True only for the first row. The other two must end alike, with the poll still stored
        // and the file without a record, although one gets errors and the other an answer that is
        // never final.
        const bool settles = !serverFails && pendingPolls == 0;
        SyncScenario s;
        QVERIFY(s.start());
        AsyncUploads async;
        async.enabled = true;
        async.pendingPolls = pendingPolls;
        s.server().setAsyncUploads(async);
        s.localFile("p.txt", "polled");
        auto *put = new SimpleFileJob(s.account(), QStringLiteral("/p.txt"));
        QSignalSpy done(put, &SimpleFileJob::finishedSignal);
        auto *body = new QBuffer(put);
        body->setData("polled");
        put->startRequest("PUT", QNetworkRequest(), body);
        QVERIFY(done.wait());
        SyncJournalDb::PollInfo info;
        info._file = QStringLiteral("p.txt");
        info._url = QString::fromUtf8(done.first().first().value<QNetworkReply *>()->rawHeader("TW-JobStatus-Location"));
        info._modtime = SyncScenario::defaultMtime;
        info._fileSize = 6;
        s.journal().setPollInfo(info);
        if (serverFails) {
            ScriptedReply unavailable;
            unavailable.method = "GET";
            // The trailing star lets the reply match whatever follows the poll's path. The count
            // of -1 keeps the reply in force beyond one request, because the second sync at the
            // end of the test has to meet it as well.
            unavailable.path = QUrl(info._url).path() + QLatin1Char('*');
            unavailable.count = -1;
            unavailable.status = 503;
            s.server().addScriptedReply(unavailable);
        }

        const QString pollPath = QUrl(info._url).path();
        // Counts the GET requests for this one poll by comparing paths only, so host and query
        // play no part and the other traffic of a full sync is left out.
        auto polls = [&s, &pollPath] {
            int n = 0;
            for (const auto &request : s.server().requests())
                n += request.method == "GET" && QUrl(QString::fromUtf8(request.target)).path() == pollPath;
            return n;
        };
        // Cleared once, before the first sync. The log is not cleared again between the two syncs,
        // so the count goes from 1 to 2.
        s.server().clearRequests();

        QElapsedTimer sinceStart;
        sinceStart.start();
        const auto run = s.sync();
        // Only the end of the run is required here, for all rows; that it also succeeded is
        // demanded further down, for the settled case alone.
        QVERIFY(run.finished);
        // One request, not the minutes of asking again that an upload's own poll may take.
        QCOMPARE(polls(), 1);
        QVERIFY2(sinceStart.elapsed() < 15000, qPrintable(QString::number(sinceStart.elapsed())));
        // An unsettled poll has to stay in the journal, or the next start would not know that
        // there is an upload to ask about.
        QCOMPARE(s.journal().getPollInfos().size(), settles ? 0 : 1);
        SyncJournalFileRecord record;
        QVERIFY(s.journal().getFileRecord(QStringLiteral("p.txt"), &record));
        if (!settles) {
            // The run went on all the same: the file is looked at like any other.
            QVERIFY(!record.isValid());
            // The file exists on both sides but has no record, so discovery cannot tell which side
            // is newer and reports a conflict. The direction None means that neither side is
            // overwritten by this item.
            QCOMPARE(run.propagated, QStringList { "p.txt CONFLICT None File" });
        } else {
            // Settled: in the journal with the server's file id, nothing left to send.
            QVERIFY(run.success);
            QCOMPARE(record._fileId, s.server().fileId(QStringLiteral("alice/p.txt")));
            QVERIFY(run.propagated.isEmpty());
        }
        if (!settles) {
            // The next start asks again.
            QVERIFY(s.sync().finished);
            QCOMPARE(polls(), 2);
        }
    }

    void testCleanupPollsWithNothingStored()
    {
        SyncScenario s;
        QVERIFY(s.start());
        auto *job = new CleanupPollsJob(s.account(), &s.journal(), s.localRoot(), s.options()._vfs);
        QSignalSpy finished(job, &CleanupPollsJob::finished);
        job->start();
        // With nothing stored the job finishes inside start() itself, so the signal is counted
        // without waiting. The spy has to be connected before start() for that reason, and code
        // using the job must not connect to it afterwards.
        QCOMPARE(finished.size(), 1);
        QVERIFY(s.server().requests().isEmpty());
    }
};

// A main function with a QCoreApplication: the tests need an event loop for network and signals
// but no display.
QTEST_GUILESS_MAIN(TestPropagateRemoteOps)
#include "tst_propagateremoteops.moc"
