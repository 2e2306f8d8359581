// The settings page's folder model with real folders of an account on the test
// server: the tree and its roles, the check-state cascade, the lazy listing with
// its notice row and bad server input, writing the check states to the journal
// and the sync that follows, and the progress and status texts.
#include "folderstatuspage.h"

#include "logcapture.h"
#include "progressdispatcher.h"
#include "serverhelpers.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "testfiles.h"
#include "theme.h"
#include "utility.h"

#include <QApplication>
#include <QStandardPaths>
#include <QRegularExpression>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QStyle>
#include <QTest>

using namespace TWC;

namespace {

using CS = Qt::CheckState;

// The form in which the server logs a target. Folders are listed with a trailing "/", so callers
// pass "A/" for A and an empty string for the account's root. Nothing is percent-encoded here, so
// names that need it have to be passed encoded.
QByteArray davPath(const QString &below)
{
    return (FolderStatusPage::davRoot + QLatin1Char('/') + below).toUtf8();
}

// The path a scripted reply answers: the server matches it without a trailing "/".
QString scriptPath(const QString &below)
{
    // An empty argument leaves a bare "/" at the end, which the loop takes off too, so the result
    // is the root itself. "Slow/" and "Slow" give the same path.
    QString path = FolderStatusPage::davRoot + QLatin1Char('/') + below;
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// Compares whole targets, so listings of folders further down do not count: "A/" counts requests
// for A and leaves those for "A/B/" out.
int propfindsTo(const TestServer &server, const QString &below)
{
    int count = 0;
    for (const LoggedRequest &r : requestsTo(server, "PROPFIND")) {
        if (r.target == davPath(below))
            ++count;
    }
    return count;
}

// Sorted, so that comparisons do not depend on the order the journal returns. A failed read gives
// a marker entry instead of an empty list, because many tests expect an empty list and would pass
// on a journal that could not be read.
QStringList selectiveList(Folder *folder, SyncJournalDb::SelectiveSyncListType type)
{
    bool ok = false;
    QStringList list = folder->journalDb().getSelectiveSyncList(type, &ok);
    if (!ok)
        return { QStringLiteral("<unreadable>") };
    list.sort();
    return list;
}

// A failing QVERIFY marks the running test as failed but returns from this helper only; the test
// function itself goes on.
void setList(Folder *folder, SyncJournalDb::SelectiveSyncListType type, const QStringList &list)
{
    QVERIFY(folder->journalDb().setSelectiveSyncList(type, list));
}

// QIcon has no comparison, so both are rendered at one size and their pixels compared. The first
// icon must not be null, or two missing icons would count as equal.
bool sameImage(const QIcon &a, const QIcon &b)
{
    return !a.isNull() && a.pixmap(QSize(16, 16)).toImage() == b.pixmap(QSize(16, 16)).toImage();
}

// A depth-1 listing as the server writes it; `entries` are response bodies.
QByteArray multistatus(const QList<QByteArray> &entries)
{
    // Declares the three prefixes the entries use: d, tw and qm. The entries are joined as they
    // are, so each has to be well-formed and escaped already; the "not XML" case passes its own
    // body instead.
    QByteArray doc = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" xmlns:tw=\"http://tarnwick.org/ns\" "
                     "xmlns:qm=\"http://quillmere.org/ns\">";
    for (const QByteArray &e : entries)
        doc += e;
    return doc + "</d:multistatus>";
}

// The href goes in exactly as given, so callers percent-encode it and choose whether it ends in
// "/". The collection element is what marks the entry as a folder. Further properties are raw XML
// inside the same d:prop.
QByteArray folderEntry(const QByteArray &href, const QByteArray &props = {})
{
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype>"
        + props + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
}

const HeaderList xmlType { { "Content-Type", "application/xml; charset=utf-8" } };

// Makes the folder's journal unreadable from now on: its file goes away under the open
// connection, which then closes, and a folder in its place keeps it from opening again.
bool breakJournal(Folder *folder)
{
    SyncJournalDb &journal = folder->journalDb();
    const QString path = journal.databaseFilePath();
    // These side files may not exist, so their results are not looked at. Only the removal of the
    // main file decides whether to go on.
    QFile::remove(path + QStringLiteral("-wal"));
    QFile::remove(path + QStringLiteral("-shm"));
    if (!QFile::remove(path))
        return false;
    QTest::qWait(150); // the journal trusts a file it saw a moment ago
    bool ok = true;
    // The outcome does not matter here. This read makes the journal notice that its file is gone
    // and close the connection; without it the open connection could go on answering.
    journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    if (!QDir().mkpath(path))
        return false;
    journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    // True only if the second read failed, so a caller's QVERIFY confirms that the journal really
    // is unreadable before the test relies on it.
    return !ok;
}

} // namespace

// Each test builds its own page with its own server, account and folders, puts files and scripted
// replies on the server, and calls p.attach() to create the model. Whatever the first listing is
// to see, such as journal lists or a failing reply, has to be in place before that call.
class TestFolderStatusModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // The network icon may come from the style, so the style is fixed as well as the test
        // paths.
        QApplication::setStyle(QStringLiteral("Fusion"));
    }

    // ----- structure -----

    void topLevel_data()
    {
        QTest::addColumn<QStringList>("remotes");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QStringList>("order"); // display remote paths, compared without case
        QTest::addColumn<QString>("addToolTip");
        QTest::addColumn<int>("addFlags");

        const QString connectedTip = QStringLiteral("Click this button to add a folder to synchronize.");
        const QString signedOutTip = QStringLiteral("You need to be connected to add a folder");
        // 0xa0 is ItemIsEnabled (0x20) with ItemNeverHasChildren (0x80). Signed out, the enabled
        // bit goes and 0x80 remains, so the row is still there but cannot be used.
        QTest::newRow("no folders") << QStringList() << true << QStringList() << connectedTip << 0xa0;
        QTest::newRow("no folders, signed out") << QStringList() << false << QStringList() << signedOutTip << 0x80;
        QTest::newRow("sorted without case") << QStringList { "/Beta", "/alpha", "/Gamma" } << true
                                             << QStringList { "alpha", "Beta", "Gamma" } << connectedTip << 0xa0;
        // Both names become "docs" in the comparison, so this row asks only that the two stand
        // together after "b", not which of them comes first.
        QTest::newRow("differing only in case") << QStringList { "/b", "/Docs", "/docs" } << true
                                                << QStringList { "b", "docs", "docs" } << connectedTip << 0xa0;
    }

    void topLevel()
    {
        QFETCH(QStringList, remotes);
        QFETCH(bool, connected);
        QFETCH(QStringList, order);

        FolderStatusPage p;
        QVERIFY(p.start(connected));
        for (int i = 0; i < remotes.size(); ++i)
            QVERIFY(p.add(QStringLiteral("f%1").arg(i), remotes.at(i)));
        FolderStatusModel &m = p.attach();
        QVERIFY(!m.isDirty());

        // One row per folder and the add-folder row, which is there even without any folder.
        QCOMPARE(m.rowCount(), remotes.size() + 1);
        QCOMPARE(m.columnCount(), 1);
        QStringList shown;
        for (int row = 0; row < remotes.size(); ++row) {
            const QModelIndex top = m.index(row);
            QCOMPARE(m.rowKind(top), FolderStatusModel::RootFolderRow);
            shown.append(top.data(FolderStatusModel::DisplayRemotePathRole).toString().toLower());
            // A record's _pathIdx holds the row numbers from the top level down to it, so for a
            // top row it is just its own row.
            QCOMPARE(m.recordForIndex(top)->_pathIdx, QList<int> { row });
            // A top row starts partially checked although it has no check box: its flags are 0x20,
            // enabled and neither checkable nor selectable.
            QCOMPARE(m.recordForIndex(top)->_checkState, int(Qt::PartiallyChecked));
            QCOMPARE(int(m.flags(top)), 0x20);
            // The standard roles stay empty, because the delegate draws the card from the model's
            // own roles.
            QVERIFY(!top.data(Qt::DisplayRole).isValid());
            QVERIFY(!top.data(Qt::DecorationRole).isValid());
            QVERIFY(!top.data(Qt::EditRole).isValid());
            Folder *folder = m.recordForIndex(top)->_syncFolder;
            QCOMPARE(top.data(FolderStatusModel::AliasRole).toString(), folder->alias());
            QCOMPARE(top.data(FolderStatusModel::RemotePathRole).toString(), folder->remotePath());
            QCOMPARE(top.data(FolderStatusModel::ConnectedRole).toBool(), connected);
            // Without a connection the tool tip says "Signed out" in place of the sync status; the
            // local path follows on the second line either way.
            const QString status
                = connected ? Theme::instance()->statusHeaderText(folder->syncResult().status()) : QStringLiteral("Signed out");
            QCOMPARE(top.data(Qt::ToolTipRole).toString(), status + QLatin1Char('\n') + folder->path());
            QCOMPARE(top.data(FolderStatusModel::SyncModeTextRole).toString(),
                QStringLiteral("Synchronizing files in local folder"));
        }
        // Both sides are lowered, since the order is what matters and the case of the shown names
        // is not.
        for (QString &o : order)
            o = o.toLower();
        QCOMPARE(shown, order);

        const QModelIndex add = m.index(remotes.size());
        QCOMPARE(m.rowKind(add), FolderStatusModel::AddFolderRow);
        // The add-folder row belongs to no folder, so there is no record behind it. Code that
        // walks the rows has to check recordForIndex() for null.
        QVERIFY(!m.recordForIndex(add));
        QCOMPARE(add.data(FolderStatusModel::AddButtonRole).toBool(), true);
        QTEST(add.data(Qt::ToolTipRole).toString(), "addToolTip");
        QTEST(int(m.flags(add)), "addFlags");
        QCOMPARE(m.rowCount(add), 0);
        QVERIFY(!m.index(0, 0, add).isValid());
    }

    void topRowRoles()
    {
        FolderStatusPage p;
        QVERIFY(p.start());
        Folder *plain = p.add(QStringLiteral("plain"), QStringLiteral("/Plain"));
        Folder *suffix = p.add(QStringLiteral("suffix"), QStringLiteral("/Suffix"), Vfs::WithSuffix);
        QVERIFY(plain && suffix);
        FolderStatusModel &m = p.attach();

        const QModelIndex plainTop = p.top(plain);
        const QModelIndex suffixTop = p.top(suffix);
        QCOMPARE(plainTop.data(FolderStatusModel::InfoMessagesRole).toStringList(), QStringList());
        // Suffix files get the information line, a folder without virtual files gets none, and the
        // Cloud Files folder at the end gets none although its virtual files are on.
        QCOMPARE(suffixTop.data(FolderStatusModel::InfoMessagesRole).toStringList(),
            QStringList { QStringLiteral("Virtual file support is enabled.") });
        QCOMPARE(suffixTop.data(FolderStatusModel::SyncModeTextRole).toString(),
            QStringLiteral("Synchronizing virtual files in local folder"));
        QCOMPARE(plainTop.data(FolderStatusModel::LocalPathRole).toString(), plain->shortLocalPathForDisplay());
        QCOMPARE(plainTop.data(FolderStatusModel::PausedRole).toBool(), false);
        QCOMPARE(plainTop.data(FolderStatusModel::ConflictMessagesRole).toStringList(), QStringList());

        // Conflicts the folder learns of, sync errors and a second journal in the folder.
        ProgressDispatcher::instance()->folderConflicts(plain->alias(), { QStringLiteral("a (conflicted copy).txt") });
        QCOMPARE(plainTop.data(FolderStatusModel::ConflictMessagesRole).toStringList(),
            QStringList { QStringLiteral("There are unresolved conflicts. Click for details.") });
        // The name has the form of a sync journal, so the folder now looks as if it were used by a
        // second configuration.
        QVERIFY(TestFiles::writeFile(plain->path() + QStringLiteral(".sync_0123456789ab.db"), "x"));
        // Seen from the folder's next state change on.
        Q_EMIT p.folderMan.folderSyncStateChange(plain);
        const QStringList errors = plainTop.data(FolderStatusModel::ErrorMessagesRole).toStringList();
        // The folder manager returns one text with line breaks; the model makes a list entry of
        // each line, four here, and the card then counts them as four lines.
        QCOMPARE(errors, p.folderMan.unsupportedConfigurationError(plain->path()).error().split(QLatin1Char('\n')));
        QCOMPARE(errors.size(), 4);

        // The status icon follows the connection, the pause and the state.
        QVERIFY(sameImage(plainTop.data(FolderStatusModel::StatusIconRole).value<QIcon>(),
            Theme::instance()->syncStateIcon(SyncResult::SyncRunning)));
        plain->setSyncPaused(true);
        QVERIFY(sameImage(
            plainTop.data(FolderStatusModel::StatusIconRole).value<QIcon>(), Theme::instance()->folderDisabledIcon()));
        QCOMPARE(plainTop.data(FolderStatusModel::PausedRole).toBool(), true);
        // The folder is still paused, yet the offline icon is expected: the missing connection
        // comes before the pause.
        p.state->setState(AccountState::Disconnected);
        QVERIFY(sameImage(
            plainTop.data(FolderStatusModel::StatusIconRole).value<QIcon>(), Theme::instance()->folderOfflineIcon()));
        QCOMPARE(plainTop.data(Qt::ToolTipRole).toString(), QStringLiteral("Signed out\n") + plain->path());

        // A paused folder's row is announced whole.
        QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
        // The spy is set up after the state changes above, so it counts only these two calls. The
        // null folder must be ignored, which leaves one signal. An empty role list tells views
        // that every role of the row may have changed.
        m.slotUpdateFolderState(plain);
        m.slotUpdateFolderState(nullptr);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex(), plainTop);
        QCOMPARE(changed.first().at(2).value<QList<int>>(), QList<int>());

        // Cloud Files folders say nothing about their virtual files.
        QVERIFY(isVfsPluginAvailable(Vfs::WindowsCfApi));
        Folder *cloud = p.add(QStringLiteral("cloud"), QStringLiteral("/Cloud"), Vfs::WindowsCfApi);
        QVERIFY(cloud);
        // The folder was added after the model was built. The rebuild gives it a row and ends the
        // use of the indexes taken before.
        m.resetFolders();
        const QModelIndex cloudTop = p.top(cloud);
        QVERIFY(cloud->virtualFilesEnabled());
        QCOMPARE(cloudTop.data(FolderStatusModel::InfoMessagesRole).toStringList(), QStringList());
        QCOMPARE(cloudTop.data(FolderStatusModel::SyncModeTextRole).toString(),
            QStringLiteral("Synchronizing virtual files in local folder"));
    }

    void indexOfPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected"); // relative path of the record found, "" for none

        // Relative paths in the records end in "/", and the top row's is just "/". The argument
        // may be given with or without the last slash.
        QTest::newRow("empty: the top row") << "" << "/";
        QTest::newRow("first level") << "A" << "A/";
        QTest::newRow("second level") << "A/B" << "A/B/";
        QTest::newRow("trailing slash") << "A/B/" << "A/B/";
        QTest::newRow("third level") << "A/B/C" << "A/B/C/";
        QTest::newRow("unknown name") << "Z" << "";
        QTest::newRow("unknown below a known one") << "A/Z" << "";
        // E exists on the server, but D's listing fails, so the model has no record for it and the
        // search ends without a result.
        QTest::newRow("through a folder not listed") << "D/E" << "";
    }

    void indexOfPath()
    {
        QFETCH(QString, path);
        FolderStatusPage p;
        QVERIFY(p.start());
        QVERIFY(p.mkdir(QStringLiteral("A/B/C")) && p.mkdir(QStringLiteral("D/E")));
        Folder *folder = p.add(QStringLiteral("f"));
        QVERIFY(folder);
        // D's listing fails: its children stay unknown.
        p.f.server.addScriptedReply(scripted("PROPFIND", scriptPath(QStringLiteral("D/")), 500));
        FolderStatusModel &m = p.attach();
        QVERIFY(p.listed(p.top(folder)));
        // This test expands nothing; it only waits until the three levels have been listed one
        // after the other.
        QVERIFY(waitUntil([&] { return m.indexOfPath(folder, QStringLiteral("A/B/C")).isValid(); }));
        QVERIFY(p.listed(m.indexOfPath(folder, QStringLiteral("D"))));

        const QModelIndex found = m.indexOfPath(folder, path);
        // A search without a result gives an invalid index and that a null record, which the data
        // table writes as an empty string.
        const auto *record = m.recordForIndex(found);
        QTEST(record ? record->_relativePath : QString(), "expected");
        QVERIFY(!m.indexOfPath(nullptr, path).isValid());
    }

    void parentBoundChecks()
    {
        FolderStatusPage p;
        QVERIFY(p.start());
        QVERIFY(p.mkdir(QStringLiteral("A/B/C")));
        Folder *folder = p.add(QStringLiteral("f"));
        FolderStatusModel &m = p.attach();
        QVERIFY(waitUntil([&] { return m.indexOfPath(folder, QStringLiteral("A/B/C")).isValid(); }));
        const QModelIndex b = m.indexOfPath(folder, QStringLiteral("A/B"));
        auto *record = m.recordForIndex(b);
        const QList<int> kept = record->_pathIdx;
        // Top row 0, A in row 0 of it, B in row 0 of A. The two broken paths below each change one
        // step of this.
        QCOMPARE(kept, (QList<int> { 0, 0, 0 }));

        // The first path names top row 5 of a single folder and fails the check on the top level.
        // The second starts well but asks for row 7 among the children of the top row, where only
        // A is, and so fails the check made on each further step.
        const struct {
            QList<int> pathIdx;
            const char *condition;
        } broken[] = { { { 5, 0, 0 }, "pathIdx.at(0) < _folders.count()" },
            { { 0, 7, 0 }, "pathIdx.at(i) < info->_subs.count()" } };
        for (const auto &c : broken) {
            // A new capture for each case, so that the message of the first cannot satisfy the
            // second.
            LogCapture log;
            record->_pathIdx = c.pathIdx;
            // Going down from B does not use its path, so the child index is still valid. Only the
            // way back up walks _pathIdx, meets the row that is not there, and must log and return
            // an invalid index instead of reading past the list.
            const QModelIndex child = m.index(0, 0, b);
            QVERIFY(child.isValid());
            QVERIFY(!m.parent(child).isValid());
            QVERIFY2(log.contains(QStringLiteral("ASSERT: \"%1\"").arg(QLatin1String(c.condition))),
                qPrintable(log.formatted().join(QLatin1Char('\n'))));
            // Put back before the next case and before the checks below, which need the path to
            // work again.
            record->_pathIdx = kept;
        }
        QCOMPARE(m.parent(m.index(0, 0, b)), b);
        QVERIFY(!m.parent(QModelIndex()).isValid());
        QVERIFY(!m.parent(m.index(0)).isValid());
    }

    // ----- check states -----

    void checkStates_data()
    {
        // The numbers are those of Qt::CheckState: 0 unchecked, 1 partially checked, 2 checked.
        // Every row uses the same tree: A with x and y, B and C.
        QTest::addColumn<QStringList>("start"); // "path=state"; "/" is the top row
        QTest::addColumn<QString>("click");
        QTest::addColumn<int>("state");
        QTest::addColumn<QStringList>("expected");

        const QStringList allChecked { "/=2", "A/=2", "A/x/=2", "A/y/=2", "B/=2", "C/=2" };
        QTest::newRow("checking the last unchecked first level checks the top")
            << QStringList { "/=1", "A/=2", "A/x/=2", "A/y/=2", "B/=2", "C/=0" } << "C" << 2
            << QStringList { "/=2", "A/=2", "A/x/=2", "A/y/=2", "B/=2", "C/=2" };
        QTest::newRow("unchecking a first level makes the top partial")
            << allChecked << "B" << 0 << QStringList { "/=1", "A/=2", "A/x/=2", "A/y/=2", "B/=0", "C/=2" };
        // A is unchecked with both children. Checking A/x makes A partial and not checked, because
        // A/y stays at 0, and the top row stays partial as well. Checking a child must not bring
        // in its siblings.
        QTest::newRow("checking below an unchecked parent leaves the siblings")
            << QStringList { "/=1", "A/=0", "A/x/=0", "A/y/=0", "B/=2", "C/=2" } << "A/x" << 2
            << QStringList { "/=1", "A/=1", "A/x/=2", "A/y/=0", "B/=2", "C/=2" };
        QTest::newRow("unchecking unchecks the descendants")
            << allChecked << "A" << 0 << QStringList { "/=1", "A/=0", "A/x/=0", "A/y/=0", "B/=2", "C/=2" };
        QTest::newRow("checking checks the descendants and then the top")
            << QStringList { "/=1", "A/=0", "A/x/=0", "A/y/=0", "B/=2", "C/=2" } << "A" << 2 << allChecked;
        // A partial state is passed upwards only: A and the top row become 1, while the sibling
        // A/y keeps its 2.
        QTest::newRow("a partial child makes every ancestor partial")
            << allChecked << "A/x" << 1 << QStringList { "/=1", "A/=1", "A/x/=1", "A/y/=2", "B/=2", "C/=2" };
        QTest::newRow("checking all below a partial parent checks it")
            << QStringList { "/=1", "A/=1", "A/x/=2", "A/y/=0", "B/=2", "C/=2" } << "A/y" << 2 << allChecked;
        // With C unchecked, no first-level folder is left checked, and the top row still stays at
        // 1. In the model a sync folder itself cannot be switched off by its check boxes.
        QTest::newRow("the top never becomes unchecked")
            << QStringList { "/=1", "A/=0", "A/x/=0", "A/y/=0", "B/=0", "C/=2" } << "C" << 0
            << QStringList { "/=1", "A/=0", "A/x/=0", "A/y/=0", "B/=0", "C/=0" };
        // Setting the state a row already has changes no row, but setData() still returns true and
        // the model still counts as changed, as the checks shared by all rows demand.
        QTest::newRow("the same state again") << allChecked << "B" << 2 << allChecked;
    }

    void checkStates()
    {
        QFETCH(QStringList, start);
        QFETCH(QString, click);
        QFETCH(int, state);

        FolderStatusPage p;
        QVERIFY(p.start());
        for (const char *dir : { "A/x", "A/y", "B", "C" })
            QVERIFY(p.mkdir(QLatin1String(dir)));
        Folder *folder = p.add(QStringLiteral("f"));
        FolderStatusModel &m = p.attach();
        // Listing a folder sets its children's states, so all of it has to be over before the
        // start states are written. The 0 makes p.listed() look without waiting, since waitUntil()
        // does the waiting.
        QVERIFY(waitUntil([&] {
            return m.indexOfPath(folder, QStringLiteral("A/y")).isValid() && p.listed(m.indexOfPath(folder, "A/y"), 0)
                && p.listed(m.indexOfPath(folder, "C"), 0);
        }));

        const auto indexOf = [&](const QString &path) {
            return path == QLatin1String("/") ? p.top(folder) : m.indexOfPath(folder, path);
        };
        for (const QString &s : start) {
            const QStringList parts = s.split(QLatin1Char('='));
            auto *r = m.recordForIndex(indexOf(parts.at(0)));
            QVERIFY2(r, qPrintable(s));
            // Written into the record and not through setData(), so that nothing cascades and the
            // model stays unchanged until the click under test. The start states can therefore be
            // combinations a user would reach only by several clicks.
            r->_checkState = parts.at(1).toInt();
        }

        QSignalSpy dirty(&m, &FolderStatusModel::dirtyChanged);
        QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
        const QModelIndex clicked = indexOf(click);
        QVERIFY(!m.isDirty());
        // The one step under test: it sets the clicked row, carries the state down to its
        // descendants and then works out the ancestors again.
        QVERIFY(m.setData(clicked, state, Qt::CheckStateRole));
        QVERIFY(m.isDirty());
        QVERIFY(!dirty.isEmpty());
        // Whatever the cascade announces for other rows comes earlier; the clicked row is the last
        // one, with the check state as its only role.
        QCOMPARE(changed.last().at(0).toModelIndex(), clicked);
        QCOMPARE(changed.last().at(2).value<QList<int>>(), QList<int> { Qt::CheckStateRole });
        QCOMPARE(clicked.data(Qt::CheckStateRole).toInt(), state);

        // p.checkStates() starts below the row it is given, so the top row's own state is put in
        // front.
        const QStringList states
            = QStringList { QStringLiteral("/=%1").arg(p.record(p.top(folder))->_checkState) } + p.checkStates(p.top(folder));
        QTEST(states, "expected");

        // A rebuild forgets the changes.
        dirty.clear();
        // Unsaved check states are dropped with the old rows, and the change of the dirty state is
        // reported once. The index "clicked" is not used after this.
        m.resetFolders();
        QVERIFY(!m.isDirty());
        QCOMPARE(dirty.size(), 1);
        // Nothing to set on a row without a record.
        QVERIFY(!m.setData(m.index(m.rowCount() - 1), 2, Qt::CheckStateRole));
    }

    // ----- listing -----

    void subFolderRows()
    {
        FolderStatusPage p;
        QVERIFY(p.start());
        QVERIFY(p.mkdir(QStringLiteral("Empty")) && p.mkdir(QStringLiteral("Mount")) && p.mkdir(QStringLiteral("Full")));
        // The M in the permissions is what puts the row on external storage, which gives it the
        // network icon.
        QVERIFY(p.f.server.setPermissions(QStringLiteral("alice/Mount"), "RGDNVCKM"));
        Folder *folder = p.add(QStringLiteral("f"));
        FolderStatusModel &m = p.attach();
        QVERIFY(p.listed(p.top(folder)));
        // The folders were made in the order Empty, Mount, Full; the rows come sorted by name,
        // each with its size behind it.
        QCOMPARE(p.rows(p.top(folder)),
            (QStringList { QStringLiteral("Empty (%1)").arg(Utility::octetsToString(0)),
                QStringLiteral("Full (%1)").arg(Utility::octetsToString(0)),
                QStringLiteral("Mount (%1)").arg(Utility::octetsToString(0)) }));

        const QModelIndex full = m.indexOfPath(folder, QStringLiteral("Full"));
        const QModelIndex mount = m.indexOfPath(folder, QStringLiteral("Mount"));
        QCOMPARE(m.rowKind(full), FolderStatusModel::SubFolderRow);
        // 0x31 is enabled (0x20), checkable (0x10) and selectable (0x01). A top row has only the
        // first of them.
        QCOMPARE(int(m.flags(full)), 0x31);
        QCOMPARE(full.data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
        QCOMPARE(full.data(FolderStatusModel::LocalPathRole).toString(), folder->path() + QStringLiteral("Full/"));
        // The numeric id, without the server's instance part.
        QCOMPARE(full.data(FolderStatusModel::RemoteFileIdRole).toByteArray(),
            QByteArray::number(p.f.server.fileId(QStringLiteral("alice/Full")).left(8).toLongLong()));
        QCOMPARE(full.data(Qt::ToolTipRole).toString(), QStringLiteral("<qt>Full (%1)</qt>").arg(Utility::octetsToString(0)));
        QVERIFY(!full.data(Qt::ForegroundRole).isValid());
        // Only top rows answer the roles that describe a whole sync folder.
        QVERIFY(!full.data(FolderStatusModel::AliasRole).isValid());

        // Folder and network icons, from the platform or the style.
        const QIcon folderIcon = full.data(Qt::DecorationRole).value<QIcon>();
        const QIcon networkIcon = mount.data(Qt::DecorationRole).value<QIcon>();
        QVERIFY(!folderIcon.isNull() && !networkIcon.isNull());
        QVERIFY(p.record(mount)->_onExternalStorage);
        QVERIFY(!p.record(full)->_onExternalStorage);
        QFileIconProvider provider;
        // The platform may have no network icon; then the one from the style is expected.
        const QIcon expectedNetwork = provider.icon(QFileIconProvider::Network).isNull()
            ? QApplication::style()->standardIcon(QStyle::SP_DriveNetIcon)
            : provider.icon(QFileIconProvider::Network);
        QVERIFY(sameImage(networkIcon, expectedNetwork));

        // Below an encrypted row: a broken lock only for a row that holds data.
        auto *fullRecord = p.record(full);
        // Set on the record directly, as no folder is encrypted on the server here. The row itself
        // gets the closed lock. The flag is taken back afterwards, so that only Empty is encrypted
        // for the rest of the test.
        fullRecord->_encrypted = true;
        QVERIFY(sameImage(full.data(Qt::DecorationRole).value<QIcon>(), QIcon(QStringLiteral(":/client/theme/lock-https.svg"))));
        QVERIFY(p.listed(full));
        fullRecord->_encrypted = false;
        auto *emptyRecord = p.record(m.indexOfPath(folder, QStringLiteral("Empty")));
        emptyRecord->_encrypted = true;
        QVERIFY(p.mkdir(QStringLiteral("Empty/Inner")) && p.f.writeFile(QStringLiteral("alice/Empty/Inner/x"), "xyz"));
        QVERIFY(p.mkdir(QStringLiteral("Empty/Nothing")));
        // The two folders were made after the first listing. Listing Empty again, now marked as
        // encrypted, gives it children that lie below an encrypted row.
        m.reloadSubFolders(m.indexOfPath(folder, QStringLiteral("Empty")));
        // The index is looked up again after the reload before it is used.
        const QModelIndex empty = m.indexOfPath(folder, QStringLiteral("Empty"));
        QVERIFY(p.listed(empty));
        const QModelIndex inner = m.indexOfPath(folder, QStringLiteral("Empty/Inner"));
        const QModelIndex nothing = m.indexOfPath(folder, QStringLiteral("Empty/Nothing"));
        QVERIFY(m.hasEncryptedAncestor(inner));
        // The size is set by hand, so the icon does not depend on what the listing reported. Inner
        // then holds 3 bytes and gets the broken lock; Nothing stays at 0 and keeps the plain
        // folder icon.
        p.record(inner)->_sizeBytes = 3;
        // Only rows above count: Empty is encrypted itself, but its parent, the top row, is not.
        QVERIFY(!m.hasEncryptedAncestor(empty));
        QVERIFY(sameImage(inner.data(Qt::DecorationRole).value<QIcon>(), QIcon(QStringLiteral(":/client/theme/lock-broken.svg"))));
        QVERIFY(sameImage(nothing.data(Qt::DecorationRole).value<QIcon>(), folderIcon));

        // Without a size, the name alone.
        p.record(nothing)->_sizeBytes = -1;
        QCOMPARE(nothing.data().toString(), QStringLiteral("Nothing"));
    }

    void fetchingNotice()
    {
        FolderStatusPage p;
        QVERIFY(p.start());
        QVERIFY(p.mkdir(QStringLiteral("Slow/x")) && p.mkdir(QStringLiteral("Quick/y")));
        Folder *folder = p.add(QStringLiteral("f"));
        ScriptedReply slow = scripted("PROPFIND", scriptPath(QStringLiteral("Slow/")), 0);
        // The two delays lie on either side of the defaults checked below: 1500 ms is longer than
        // both the notice delay of 1000 and the threshold of 800, 500 ms is shorter than both. So
        // Slow gets a notice row and Quick must not.
        slow.delayMs = 1500;
        ScriptedReply quick = scripted("PROPFIND", scriptPath(QStringLiteral("Quick/")), 0);
        quick.delayMs = 500;
        p.f.server.addScriptedReply(slow);
        p.f.server.addScriptedReply(quick);

        FolderStatusModel &m = p.attach();
        QCOMPARE(m.noticeDelayMs(), 1000);
        QCOMPARE(m.noticeThresholdMs(), 800);
        QCOMPARE(m.listingTimeoutMs(), 60000);
        QVERIFY(p.listed(p.top(folder)));
        QStringList noticesSeen;
        // Connected once the top level is listed, so it sees the rows put in below Slow and Quick.
        // It notes notice rows only, each with the folder it stands under; the real sub-folder
        // rows go past unrecorded.
        connect(&m, &QAbstractItemModel::rowsInserted, &m, [&](const QModelIndex &parent, int first) {
            const QModelIndex row = m.index(first, 0, parent);
            if (m.rowKind(row) == FolderStatusModel::NoticeRow)
                noticesSeen.append(p.record(parent)->_relativePath + QLatin1Char('=') + row.data().toString());
        });

        const QModelIndex slowRow = m.indexOfPath(folder, QStringLiteral("Slow"));
        // The limit of 1400 ms is shorter than Slow's answer, so the notice has to come while the
        // request is still running.
        QVERIFY(waitUntil([&] { return p.record(slowRow)->_fetchingShown; }, 1400));
        // The notice is the only child while the listing runs, and the real rows take its place
        // afterwards. It has no record and no children, and its flags are 0xa0 like those of the
        // add-folder row, so it cannot be selected or checked.
        QCOMPARE(m.rowCount(slowRow), 1);
        QCOMPARE(p.rows(slowRow), QStringList { QStringLiteral("Fetching folder list from server …") });
        QCOMPARE(int(m.flags(m.index(0, 0, slowRow))), 0xa0);
        QVERIFY(!m.recordForIndex(m.index(0, 0, slowRow)));
        QVERIFY(!m.index(0, 0, m.index(0, 0, slowRow)).isValid());
        QVERIFY(p.listed(slowRow));
        QCOMPARE(p.rows(slowRow), QStringList { QStringLiteral("x (%1)").arg(Utility::octetsToString(0)) });
        QVERIFY(p.listed(m.indexOfPath(folder, QStringLiteral("Quick"))));
        // Time for a late notice to turn up. The comparison after it then proves that Slow had
        // exactly one and Quick had none.
        QTest::qWait(600);
        QCOMPARE(noticesSeen, QStringList { QStringLiteral("Slow/=Fetching folder list from server …") });
    }

    void listingErrors_data()
    {
        QTest::addColumn<int>("status"); // 0: a time-out
        QTest::addColumn<bool>("failed");
        QTest::newRow("server error") << 500 << true;
        QTest::newRow("forbidden") << 403 << true;
        QTest::newRow("time-out") << 0 << true;
        // 404 is no error for the page: the folder has gone from the server, so the row counts as
        // listed and has no children.
        QTest::newRow("gone") << 404 << false;
    }

    void listingErrors()
    {
        QFETCH(int, status);
        QFETCH(bool, failed);

        FolderStatusPage p;
        QVERIFY(p.start());
        QVERIFY(p.mkdir(QStringLiteral("A/B")));
        Folder *folder = p.add(QStringLiteral("f"));
        ScriptedReply reply = scripted("PROPFIND", scriptPath(QStringLiteral("A/")), status);
        // Status 0 lets the server answer as usual but 3000 ms late, far past the model's limit of
        // 400 ms, so the request times out.
        if (status == 0)
            reply.delayMs = 3000;
        else
            reply.body = "<d:error xmlns:d=\"DAV:\"/>";
        p.f.server.addScriptedReply(reply);
        LogCapture log(QStringLiteral("quillmere.gui.folder.model"));
        // The limit is set in the callback, so that it already holds for the first listing the
        // model starts.
        FolderStatusModel &m = p.attach([](FolderStatusModel &model) { model.setListingTimeoutMs(400); });
        QVERIFY(p.listed(p.top(folder)));
        const QModelIndex a = m.indexOfPath(folder, QStringLiteral("A"));
        QVERIFY(p.listed(a));
        // The failure is logged in every case, also for the 404 that the row itself does not show.
        QVERIFY(log.contains(QStringLiteral("Listing of sub-folders failed")));

        auto *record = p.record(a);
        QCOMPARE(record->_listingFailed, failed);
        // In these cases exactly one of the two flags is set. Applying the check states depends on
        // the difference: the children of a row that is not listed are unknown.
        QCOMPARE(record->_listed, !failed);
        // Without children hasChildren() is false too, so the view offers nothing to expand.
        if (!failed) {
            QCOMPARE(m.rowCount(a), 0);
            QVERIFY(!m.hasChildren(a));
            return;
        }
        QCOMPARE(m.rowCount(a), 1);
        const QString text = m.index(0, 0, a).data().toString();
        QVERIFY2(text.startsWith(QStringLiteral("Error while loading the list of folders from the server.\n")), qPrintable(text));
        // The first line is fixed and translated; everything after the line break is the error
        // kept in the record.
        QCOMPARE(text.section(QLatin1Char('\n'), 1), record->_listingError);
        QVERIFY(!record->_listingError.isEmpty());
        QCOMPARE(m.rowKind(m.index(0, 0, a)), FolderStatusModel::NoticeRow);

        // Expanding again does not list again; a reload does.
        const int listings = propfindsTo(p.f.server, QStringLiteral("A/"));
        // A failed row reports nothing more to fetch. Otherwise each expanding would send another
        // request to a server that has just refused one.
        QVERIFY(!m.canFetchMore(a));
        QTreeView &view = p.showView();
        view.expand(a);
        QTest::qWait(100);
        QCOMPARE(propfindsTo(p.f.server, QStringLiteral("A/")), listings);
        // The scripted reply was for one request only, so this listing gets the server's real
        // answer: B appears, the notice row goes, and the stored error is cleared. The count rises
        // by exactly one.
        m.reloadSubFolders(a);
        QVERIFY(p.listed(a));
        QCOMPARE(propfindsTo(p.f.server, QStringLiteral("A/")), listings + 1);
        QCOMPARE(p.rows(a), QStringList { QStringLiteral("B (%1)").arg(Utility::octetsToString(0)) });
        QVERIFY(p.record(a)->_listingError.isEmpty());
    }

    void blackListStates_data()
    {
        QTest::addColumn<QStringList>("blackList");
        QTest::addColumn<QStringList>("expected");
        // B is not on the list itself, but B/C/ below it is, so B becomes partial while its other
        // child E stays checked. Entries end in "/".
        QTest::newRow("A/ and B/C/") << QStringList { "A/", "B/C/" }
                                     << QStringList { "A/=0", "B/=1", "B/C/=0", "B/E/=2", "D/=2" };
        // The entry "/" stands for the whole sync folder, so every row below it comes up
        // unchecked.
        QTest::newRow("the root") << QStringList { "/" } << QStringList { "A/=0", "B/=0", "B/C/=0", "B/E/=0", "D/=0" };
        QTest::newRow("nothing") << QStringList() << QStringList { "A/=2", "B/=2", "B/C/=2", "B/E/=2", "D/=2" };
    }

    void blackListStates()
    {
        QFETCH(QStringList, blackList);
        FolderStatusPage p;
        QVERIFY(p.start());
        for (const char *dir : { "A", "B/C", "B/E", "D" })
            QVERIFY(p.mkdir(QLatin1String(dir)));
        Folder *folder = p.add(QStringLiteral("f"));
        // The listing takes the check states from the journal, so the list has to be there before
        // the model is attached.
        setList(folder, SyncJournalDb::SelectiveSyncBlackList, blackList);
        FolderStatusModel &m = p.attach();
        QVERIFY(waitUntil([&] { return p.listed(m.indexOfPath(folder, "B/E"), 0) && p.listed(m.indexOfPath(folder, "B/C"), 0); }));
        QTEST(p.checkStates(p.top(folder)), "expected");
        // States read from the journal are no changes by the user.
        QVERIFY(!m.isDirty());
    }

    void undecidedFolders()
    {
        FolderStatusPage p;
        QVERIFY(p.start());
        for (const char *dir : { "Big", "X/Y", "Other" })
            QVERIFY(p.mkdir(QLatin1String(dir)));
        Folder *folder = p.add(QStringLiteral("f"));
        // Three cases in one list: Big is a first-level folder, X/Y lies one level down, and
        // Elsewhere is not on the server at all.
        const QStringList undecided { QStringLiteral("Big/"), QStringLiteral("Elsewhere/Z/"), QStringLiteral("X/Y/") };
        setList(folder, SyncJournalDb::SelectiveSyncUndecidedList, undecided);

        FolderStatusModel *model = nullptr;
        QList<QPersistentModelIndex> suggested;
        FolderStatusModel &m = p.attach([&](FolderStatusModel &created) {
            model = &created;
            // Connected in the callback, because the suggestions come with the first listing.
            // Persistent indexes are kept, since rows are still being put in while the test waits.
            connect(&created, &FolderStatusModel::suggestExpand, &created,
                [&](const QModelIndex &index) { suggested.append(index); });
        });
        QVERIFY(p.listed(p.top(folder)));
        const QModelIndex big = m.indexOfPath(folder, QStringLiteral("Big"));
        const QModelIndex x = m.indexOfPath(folder, QStringLiteral("X"));
        QVERIFY(p.record(big)->_undecided);
        QCOMPARE(big.data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
        // X is not undecided itself, so it is not drawn in red. It only holds an undecided folder,
        // and the model therefore suggests expanding it so that the user gets to see Y.
        QVERIFY(!p.record(x)->_undecided);
        QVERIFY(!x.data(Qt::ForegroundRole).isValid());
        QCOMPARE(suggested.value(0), QPersistentModelIndex(x));
        QVERIFY(p.listed(x));
        QVERIFY(p.record(m.indexOfPath(folder, QStringLiteral("X/Y")))->_undecided);
        // "Elsewhere/" is not on the server any more: pruned.
        QCOMPARE(selectiveList(folder, SyncJournalDb::SelectiveSyncUndecidedList),
            (QStringList { QStringLiteral("Big/"), QStringLiteral("X/Y/") }));

        // When the server lists neither, both entries go, and the page hears of it.
        QVERIFY(QDir(p.f.server.localPath(QStringLiteral("alice/Big"))).removeRecursively());
        QVERIFY(QDir(p.f.server.localPath(QStringLiteral("alice/X"))).removeRecursively());
        QSignalSpy dirty(model, &FolderStatusModel::dirtyChanged);
        m.reloadSubFolders(p.top(folder));
        QVERIFY(p.listed(p.top(folder)));
        QCOMPARE(p.rows(p.top(folder)), QStringList { QStringLiteral("Other (%1)").arg(Utility::octetsToString(0)) });
        QCOMPARE(selectiveList(folder, SyncJournalDb::SelectiveSyncUndecidedList), QStringList());
        // The undecided list has changed although nobody clicked, so the signal has to come for
        // the page to update itself.
        QVERIFY(!dirty.isEmpty());
        // Pruning an undecided entry is no decision against the folder, so nothing is put on the
        // black list.
        QCOMPARE(selectiveList(folder, SyncJournalDb::SelectiveSyncBlackList), QStringList());
    }

    void newBigFolderRelists()
    {
        FolderStatusPage p;
        QVERIFY(p.start());
        QVERIFY(p.mkdir(QStringLiteral("A")));
        Folder *folder = p.add(QStringLiteral("f"));
        FolderStatusModel &m = p.attach();
        QVERIFY(p.listed(p.top(folder)));
        QVERIFY(p.mkdir(QStringLiteral("Big")));
        // The new listing looks in the journal to see which folders are undecided, so the entry
        // has to be there before the signal is sent.
        setList(folder, SyncJournalDb::SelectiveSyncUndecidedList, { QStringLiteral("Big/") });
        QSignalSpy dirty(&m, &FolderStatusModel::dirtyChanged);
        QSignalSpy expand(&m, &FolderStatusModel::suggestExpand);
        Q_EMIT folder->newBigFolderDiscovered(QStringLiteral("Big"));
        // Checked right after the signal, without waiting: the suggestion to expand and the dirty
        // signal do not depend on the listing that follows.
        QCOMPARE(expand.size(), 1);
        QCOMPARE(expand.first().first().toModelIndex(), p.top(folder));
        QCOMPARE(dirty.size(), 1);
        QVERIFY(p.listed(p.top(folder)));
        QVERIFY(p.record(m.indexOfPath(folder, QStringLiteral("Big")))->_undecided);

        // Once the account's keys are set up, every folder is listed again.
        QSignalSpy removed(&m, &QAbstractItemModel::rowsRemoved);
        // An empty path stands for the account's root, which is the folder's remote path here.
        // Only requests for that exact target are counted.
        const int listings = propfindsTo(p.f.server, QString());
        Q_EMIT p.f.account->e2e()->initializationFinished(false);
        // The old rows go at once, in a single removal below the top row. The listing that follows
        // accounts for exactly one more request.
        QCOMPARE(removed.size(), 1);
        QCOMPARE(removed.first().first().toModelIndex(), p.top(folder));
        QVERIFY(p.listed(p.top(folder)));
        QCOMPARE(propfindsTo(p.f.server, QString()), listings + 1);
    }

    void encryptedSubFolder()
    {
        FolderStatusPage p;
        QVERIFY(p.start());
        // The name the folder has on the server. Its readable name comes only from the journal
        // record written below.
        const QString mangled = QStringLiteral("9f86d081884c7d659a2feaa0c55ad015");
        QVERIFY(p.mkdir(mangled + QStringLiteral("/0a1b2c3d")));
        QVERIFY(p.f.server.setEncrypted(QStringLiteral("alice/") + mangled, true));
        Folder *folder = p.add(QStringLiteral("f"));
        // The record ties the server's name to the path "Secret" and has to be in the journal
        // before the model lists. The remaining fields only make it a complete folder record.
        SyncJournalFileRecord rec;
        rec._path = "Secret";
        rec._e2eMangledName = mangled.toUtf8();
        rec._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        rec._type = ItemTypeDirectory;
        rec._etag = "e";
        rec._fileId = "1";
        rec._modtime = 1;
        QVERIFY(folder->journalDb().setFileRecord(rec));

        FolderStatusModel &m = p.attach();
        QVERIFY(p.listed(p.top(folder)));
        const QModelIndex secret = m.indexOfPath(folder, QStringLiteral("Secret"));
        QVERIFY(secret.isValid());
        auto *record = p.record(secret);
        QCOMPARE(record->_displayName, QStringLiteral("Secret"));
        QCOMPARE(record->_relativePath, QStringLiteral("Secret/"));
        // The record keeps two paths: the local one for display, searching and the journal's
        // lists, and the server's one for requests.
        QCOMPARE(record->_mangledPath, mangled + QLatin1Char('/'));
        QVERIFY(record->_encrypted);
        // The account's keys are not set up: the folder cannot be decrypted.
        QVERIFY(record->_undecryptable);
        QCOMPARE(secret.data().toString(), QStringLiteral("Secret (%1) - Could not decrypt!").arg(Utility::octetsToString(0)));
        QCOMPARE(secret.data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
        QVERIFY(sameImage(secret.data(Qt::DecorationRole).value<QIcon>(), QIcon(QStringLiteral(":/client/theme/lock-broken.svg"))));
        // Without client-side encryption on the server the enabled bit is missing: 0x11 is
        // checkable and selectable only.
        QCOMPARE(int(m.flags(secret)), p.f.account->capabilities().clientSideEncryptionAvailable() ? 0x31 : 0x11);

        // Its children are asked for under the server's name.
        QVERIFY(p.listed(secret));
        QCOMPARE(propfindsTo(p.f.server, mangled + QLatin1Char('/')), 1);
        // The child has no journal record of its own, so it is shown and found under the server's
        // name, below the parent's readable one.
        QVERIFY(m.indexOfPath(folder, QStringLiteral("Secret/0a1b2c3d")).isValid());

        // Unchecked, it is black-listed under its local name.
        QVERIFY(m.setData(secret, Qt::Unchecked, Qt::CheckStateRole));
        // The warning is of use only while the folder is to be synchronized; once it is unchecked,
        // the text leaves it out.
        QVERIFY(!secret.data().toString().contains(QStringLiteral("Could not decrypt")));
        m.slotApplySelectiveSync();
        QCOMPARE(selectiveList(folder, SyncJournalDb::SelectiveSyncBlackList), QStringList { QStringLiteral("Secret/") });
    }

    void badListings_data()
    {
        QTest::addColumn<QList<QByteArray>>("entries"); // below the listed root
        QTest::addColumn<QByteArray>("body");           // in place of the document, when set
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("log");
        QTest::addColumn<bool>("external");
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<QString>("toolTip");

        // The hrefs start with the folder R of the test below. An entry has to lie directly below
        // it to become a row.
        const QByteArray root = davPath(QStringLiteral("R/"));
        const QByteArray a = root + "A/";
        const QString zero = QStringLiteral(" (%1)").arg(Utility::octetsToString(0));
        const QByteArray size0 = "<tw:size>0</tw:size>";
        const auto withSize = [&](const QByteArray &props) { return size0 + props; };

        // The property is optional, so its absence is not logged and the row counts as ordinary
        // storage. The next case has the property with a value that makes no sense; it gives the
        // same row but a log line.
        QTest::newRow("permissions absent") << QList<QByteArray> { folderEntry(a, size0) } << QByteArray()
                                            << QStringList { "A" + zero } << "" << false << false << "";
        QTest::newRow("permissions garbage")
            << QList<QByteArray> { folderEntry(a, withSize("<tw:permissions>%$#&lt;x</tw:permissions>")) } << QByteArray()
            << QStringList { "A" + zero } << "Unexpected permissions" << false << false << "";
        QTest::newRow("mounted") << QList<QByteArray> { folderEntry(a, withSize("<tw:permissions>RGDM</tw:permissions>")) }
                                 << QByteArray() << QStringList { "A" + zero } << "" << true << false << "";
        // Only the exact text "1" means encrypted. "true", "01" and an empty value are logged and
        // read as not encrypted, and the row still appears.
        for (const char *value : { "true", "01", "" }) {
            QTest::addRow("is-encrypted \"%s\"", value)
                << QList<QByteArray> { folderEntry(a, withSize("<qm:is-encrypted>" + QByteArray(value) + "</qm:is-encrypted>")) }
                << QByteArray() << QStringList { "A" + zero } << "Unexpected is-encrypted value" << false << false << "";
        }
        // The extra text follows from the account having no keys: an encrypted folder is shown,
        // but as one that cannot be decrypted.
        QTest::newRow("is-encrypted 1") << QList<QByteArray> { folderEntry(a, withSize("<qm:is-encrypted>1</qm:is-encrypted>")) }
                                        << QByteArray() << QStringList { "A" + zero + " - Could not decrypt!" } << "" << false << true << "";
        // A size that cannot be used leaves the row in place with its name alone, in the text and
        // in the tool tip. The negative one is logged; the two values that are no valid 64-bit
        // number are not.
        QTest::newRow("size negative") << QList<QByteArray> { folderEntry(a, "<tw:size>-5</tw:size>") } << QByteArray()
                                       << QStringList { "A" } << "negative size" << false << false << "<qt>A</qt>";
        QTest::newRow("size not a number") << QList<QByteArray> { folderEntry(a, "<tw:size>12kB</tw:size>") } << QByteArray()
                                           << QStringList { "A" } << "" << false << false << "<qt>A</qt>";
        // 2^63 is one more than the largest qint64, 9223372036854775807, so the conversion fails
        // and must not turn into a negative size.
        QTest::newRow("size above 2^63")
            << QList<QByteArray> { folderEntry(a, "<tw:size>9223372036854775808</tw:size>") } << QByteArray()
            << QStringList { "A" } << "" << false << false << "<qt>A</qt>";
        // Servers may leave the slash off. Both forms have to give the same name, which the next
        // case relies on to see that two entries mean one folder.
        QTest::newRow("href without trailing slash") << QList<QByteArray> { folderEntry(root + "A", size0) } << QByteArray()
                                                     << QStringList { "A" + zero } << "" << false << false << "";
        QTest::newRow("duplicate entry") << QList<QByteArray> { folderEntry(a, size0), folderEntry(root + "A", size0) }
                                         << QByteArray() << QStringList { "A" + zero } << "listed twice" << false << false
                                         << "";
        // Names the sync leaves out are not offered either.
        QTest::newRow("markup in the name") << QList<QByteArray> { folderEntry(root + "%3Cb%3Ex%3Cb%3E/", size0) }
                                            << QByteArray() << QStringList() << "" << false << false << "";
        // Decoded, the name is "Tom & Jerry&amp;", where the last part is really in the name. The
        // row shows it unchanged. The tool tip is rich text, so each "&" is escaped once more and
        // "&amp;" becomes "&amp;amp;".
        QTest::newRow("entities in the name")
            << QList<QByteArray> { folderEntry(root + "Tom%20%26%20Jerry%26amp%3B/", size0) } << QByteArray()
            << QStringList { "Tom & Jerry&amp;" + zero } << "" << false << false
            << QStringLiteral("<qt>Tom &amp; Jerry&amp;amp;%1</qt>").arg(zero);
        // The name uses an "e" and a separate accent, U+0301. It is kept as the server sent it and
        // not joined into one character, as the path has to match the server's.
        QTest::newRow("decomposed name") << QList<QByteArray> { folderEntry(root + "Cafe%CC%81/", size0) } << QByteArray()
                                         << QStringList { QStringLiteral("Cafe\u0301") + zero } << "" << false << false << "";
        // %2F decodes to a slash inside the name, so the path would point one level further down.
        // That entry alone is skipped, and A still gets its row.
        QTest::newRow("encoded slash in the name")
            << QList<QByteArray> { folderEntry(root + "a%2Fb/", size0), folderEntry(a, size0) } << QByteArray()
            << QStringList { "A" + zero } << "no direct child" << false << false << "";
        // An href under another user's root discredits the whole answer: the listing fails, and
        // not even the good entry A is shown. This differs from the case before, where only the
        // single entry is left out.
        QTest::newRow("entry outside the listed folder")
            << QList<QByteArray> { folderEntry("/remote.php/dav/files/bob/X/", size0), folderEntry(a, size0) }
            << QByteArray() << QStringList { "Error while loading the list of folders from the server.\n" } << "Invalid href" << false
            << false << "";
        // With a body of its own the test skips multistatus(), so entries stays unused.
        QTest::newRow("not XML") << QList<QByteArray>() << QByteArray("this is no listing")
                                 << QStringList { "Error while loading the list of folders from the server.\n" } << ""
                                 << false << false << "";
    }

    void badListings()
    {
        QFETCH(QList<QByteArray>, entries);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, rows);
        QFETCH(QString, log);

        FolderStatusPage p;
        QVERIFY(p.start());
        // Below the account's root, which the connection checks list too.
        Folder *folder = p.add(QStringLiteral("f"), QStringLiteral("/R"));
        const QByteArray root = davPath(QStringLiteral("R/"));
        // A depth-1 listing names the folder itself first, so the root is put before the entries
        // of the case. It must not turn up as a row.
        if (body.isEmpty())
            body = multistatus(QList<QByteArray> { folderEntry(root, "<tw:size>0</tw:size>") } + entries);
        p.f.server.addScriptedReply(scripted("PROPFIND", scriptPath(QStringLiteral("R")), 207, body, xmlType));
        // The rows' own listings answer with an empty folder.
        ScriptedReply empty = scripted("PROPFIND", scriptPath(QStringLiteral("R")) + QStringLiteral("/*"), 404, "<d:error xmlns:d=\"DAV:\"/>");
        // -1 makes the reply answer as often as it is asked, since each row of the listing sends
        // its own request. Being 404, the answers leave the rows without children or notices.
        empty.count = -1;

        LogCapture capture;
        FolderStatusModel &m = p.attach();
        p.f.server.addScriptedReply(empty);
        const QModelIndex top = p.top(folder);
        QVERIFY(p.listed(top));

        QStringList shown = p.rows(top);
        // Only the first line is compared for a failed listing; what follows depends on the kind
        // of error.
        if (p.record(top)->_listingFailed)
            shown = { shown.value(0).section(QLatin1Char('\n'), 0, 0) + QLatin1Char('\n') };
        QCOMPARE(shown, rows);
        if (!log.isEmpty())
            QVERIFY2(capture.contains(log), qPrintable(capture.formatted().join(QLatin1Char('\n'))));
        if (p.record(top)->_listingFailed) {
            QVERIFY(capture.contains(QStringLiteral("Listing of sub-folders failed")));
        } else if (!rows.isEmpty()) {
            // The flags and the tool tip are checked on the first row only, which is all these
            // cases need. Cases without rows have nothing to check.
            const QModelIndex first = m.index(0, 0, top);
            QTEST(p.record(first)->_onExternalStorage, "external");
            QTEST(p.record(first)->_encrypted, "encrypted");
            QFETCH(QString, toolTip);
            if (!toolTip.isEmpty())
                QCOMPARE(first.data(Qt::ToolTipRole).toString(), toolTip);
        }
        // Nothing of it reaches the journal.
        for (const auto type : { SyncJournalDb::SelectiveSyncBlackList, SyncJournalDb::SelectiveSyncWhiteList,
                 SyncJournalDb::SelectiveSyncUndecidedList })
            QCOMPARE(selectiveList(folder, type), QStringList());
    }

    // ----- applying the check states -----

    void apply_data()
    {
        // In these rows a sync is scheduled exactly when the black list changes. Moving an entry
        // from undecided to allowed leaves the folder as it is and starts nothing.
        QTest::addColumn<QStringList>("blackList");
        QTest::addColumn<QStringList>("undecided");
        QTest::addColumn<QStringList>("stillListing"); // rows whose listing has not ended, as a row never expanded
        QTest::addColumn<QStringList>("clicks");       // "path=state"
        QTest::addColumn<QStringList>("expectBlack");
        QTest::addColumn<QStringList>("expectWhite");
        QTest::addColumn<QStringList>("expectUndecided");
        QTest::addColumn<QStringList>("rediscovered"); // folders whose stored etag is invalidated
        QTest::addColumn<QStringList>("absentAfter");  // local folders missing after the next sync
        QTest::addColumn<bool>("scheduled");

        // A was synchronized before. Its etag is invalidated so that the next run looks at it
        // again, and that run then removes the local copy.
        QTest::newRow("unchecking a first level")
            << QStringList() << QStringList() << QStringList() << QStringList { "A=0" } << QStringList { "A/" }
            << QStringList() << QStringList() << QStringList { "A" } << QStringList { "A" } << true;
        // A moves from the black list to the white list. It was left out of the first sync and so
        // has no journal record whose etag could be invalidated, which is why nothing is listed as
        // rediscovered.
        QTest::newRow("checking a black-listed folder")
            << QStringList { "A/", "B/C/" } << QStringList() << QStringList() << QStringList { "A=2" }
            << QStringList { "B/C/" } << QStringList { "A/" } << QStringList() << QStringList() << QStringList { "B/C" } << true;
        // B has no rows below it yet, so its partial state is all that is known. The entry B/C/ is
        // therefore kept from the old list, while D/ is added from its check box.
        QTest::newRow("partly checked, not listed: entries kept")
            << QStringList { "B/C/" } << QStringList() << QStringList { "B" } << QStringList { "D=0" }
            << QStringList { "B/C/", "D/" } << QStringList() << QStringList() << QStringList { "D" }
            << QStringList { "B/C", "D" } << true;
        // B is set to fully checked although its children are unknown. That is a decision for
        // everything below it, so B/C/ leaves the black list, goes to the white list, and B has to
        // be looked at again.
        QTest::newRow("checked, not listed: entries dropped")
            << QStringList { "B/C/" } << QStringList() << QStringList { "B" } << QStringList { "B=2" } << QStringList()
            << QStringList { "B/C/" } << QStringList() << QStringList { "B" } << QStringList() << true;
        // Left checked, the undecided folder counts as accepted when the user applies: it goes to
        // the white list and is no longer undecided.
        QTest::newRow("undecided and left checked: allowed")
            << QStringList() << QStringList { "Big/" } << QStringList() << QStringList() << QStringList()
            << QStringList { "Big/" } << QStringList() << QStringList() << QStringList() << false;
        // Left unchecked, it counts as refused: the black list keeps it and the undecided entry
        // goes, so the user is not asked again.
        QTest::newRow("undecided and black-listed, left unchecked")
            << QStringList { "Big/" } << QStringList { "Big/" } << QStringList() << QStringList() << QStringList { "Big/" }
            << QStringList() << QStringList() << QStringList() << QStringList { "Big" } << false;
        QTest::newRow("undecided and black-listed, checked")
            << QStringList { "Big/" } << QStringList { "Big/" } << QStringList() << QStringList { "Big=2" }
            << QStringList() << QStringList { "Big/" } << QStringList() << QStringList() << QStringList() << true;
        // Nothing has been listed, so the user has not seen any check box. Applying must not take
        // that as a decision, and both lists stay as they were.
        QTest::newRow("top row not listed: undecided kept")
            << QStringList { "Big/" } << QStringList { "Big/" } << QStringList { "/" } << QStringList()
            << QStringList { "Big/" } << QStringList() << QStringList { "Big/" } << QStringList() << QStringList { "Big" } << false;
    }

    void apply()
    {
        QFETCH(QStringList, blackList);
        QFETCH(QStringList, undecided);
        QFETCH(QStringList, stillListing);
        QFETCH(QStringList, clicks);

        FolderStatusPage p;
        QVERIFY(p.start());
        for (const char *file : { "A/a.txt", "B/C/c.txt", "B/E/e.txt", "D/d.txt", "Big/big.txt" })
            QVERIFY(p.f.writeFile(QStringLiteral("alice/R/") + QLatin1String(file), "content"));
        Folder *folder = p.add(QStringLiteral("f"), QStringLiteral("/R"));
        // Set before the first sync, so the folders named are never downloaded and have no local
        // copy to begin with.
        setList(folder, SyncJournalDb::SelectiveSyncBlackList, blackList);
        QVERIFY(FolderStatusPage::sync(folder));
        // Set after the sync, so that applying starts from exactly this list.
        setList(folder, SyncJournalDb::SelectiveSyncUndecidedList, undecided);

        for (const QString &row : stillListing) {
            // The row "/" means the listed folder R itself; the other names lie below it. The
            // delay of 5000 ms keeps the listing open while the check states are applied.
            ScriptedReply slow = scripted("PROPFIND", scriptPath(row == QLatin1String("/") ? QStringLiteral("R") : QStringLiteral("R/") + row), 0);
            slow.delayMs = 5000;
            p.f.server.addScriptedReply(slow);
        }
        FolderStatusModel &m = p.attach();
        // Without a listed top row there are no rows below to wait for, and waiting would only use
        // up the slow reply.
        if (!stillListing.contains(QStringLiteral("/"))) {
            QVERIFY(p.listed(p.top(folder)));
            QVERIFY(waitUntil([&] {
                for (const char *dir : { "A", "B", "D", "Big" }) {
                    const QModelIndex index = m.indexOfPath(folder, QLatin1String(dir));
                    // Rows that are meant to be still listing are left out of the wait; all others
                    // must be finished.
                    if (!stillListing.contains(QLatin1String(dir)) && !p.listed(index, 0))
                        return false;
                }
                return true;
            }));
        }
        for (const QString &click : clicks) {
            const QStringList parts = click.split(QLatin1Char('='));
            QVERIFY(m.setData(m.indexOfPath(folder, parts.at(0)), parts.at(1).toInt(), Qt::CheckStateRole));
        }

        QSignalSpy reset(&m, &QAbstractItemModel::modelReset);
        LogCapture log(QStringLiteral("quillmere.gui.folder.manager"));
        m.slotApplySelectiveSync();
        // Applying ends in one rebuild of the whole model, which also clears the dirty state.
        // Indexes taken for the clicks are invalid from here on.
        QCOMPARE(reset.size(), 1);
        QVERIFY(!m.isDirty());
        // The manager's log line is the sign of a scheduled run; it names the folder by its alias
        // "f".
        QTEST(log.contains(QStringLiteral("Schedule folder f to sync!")), "scheduled");
        QTEST(selectiveList(folder, SyncJournalDb::SelectiveSyncBlackList), "expectBlack");
        QTEST(selectiveList(folder, SyncJournalDb::SelectiveSyncWhiteList), "expectWhite");
        QTEST(selectiveList(folder, SyncJournalDb::SelectiveSyncUndecidedList), "expectUndecided");

        QFETCH(QStringList, rediscovered);
        for (const char *dir : { "A", "B", "D" }) {
            SyncJournalFileRecord rec;
            // The call succeeds also when there is no record; rec.isValid() tells the two apart.
            // Folders that were black-listed for the first sync are skipped here for that reason.
            QVERIFY(folder->journalDb().getFileRecord(QByteArray(dir), &rec));
            if (!rec.isValid())
                continue;
            // "_invalid_" can match no etag of the server, so the next run has to look into the
            // folder. The check goes both ways: folders that did not change must keep their etag,
            // or they would be listed for nothing.
            QCOMPARE(rec._etag == "_invalid_", rediscovered.contains(QLatin1String(dir)));
        }

        // The sync that follows carries the choice out.
        QVERIFY(FolderStatusPage::sync(folder));
        QFETCH(QStringList, absentAfter);
        for (const char *dir : { "A", "B/C", "B/E", "D", "Big" }) {
            // Checks the local disk in both directions: folders on the black list are gone or
            // never arrived, and all the others are there.
            const bool present = QFileInfo::exists(folder->path() + QLatin1String(dir));
            QVERIFY2(present != absentAfter.contains(QLatin1String(dir)), dir);
        }
    }

    void bigFolderDecisions_data()
    {
        QTest::addColumn<bool>("all");            // "Synchronize all", else "none"
        QTest::addColumn<bool>("topListed");
        QTest::addColumn<QStringList>("undecided");
        QTest::addColumn<QStringList>("expectBlack");
        QTest::addColumn<QStringList>("expectWhite");
        QTest::addColumn<bool>("scheduled");

        const QStringList pending { "Big/" };
        // D is black-listed but not undecided, so the buttons leave it alone. Only Big, which is
        // on both lists, moves to the white list, and that change needs a sync.
        QTest::newRow("all") << true << true << pending << QStringList { "D/" } << QStringList { "Big/" } << true;
        QTest::newRow("all, top row not listed") << true << false << pending << QStringList { "D/" } << QStringList { "Big/" }
                                                 << true;
        // Without a pending folder there is nothing to allow: Big is on the black list by an
        // earlier decision and stays there.
        QTest::newRow("all, none pending") << true << true << QStringList() << QStringList { "Big/", "D/" } << QStringList()
                                           << false;
        // Refusing only empties the undecided list. Big is black-listed already, so the sync would
        // have nothing to do and is not scheduled.
        QTest::newRow("none") << false << true << pending << QStringList { "Big/", "D/" } << QStringList() << false;
        QTest::newRow("none, top row not listed") << false << false << pending << QStringList { "Big/", "D/" }
                                                  << QStringList() << false;
    }

    void bigFolderDecisions()
    {
        QFETCH(bool, all);
        QFETCH(bool, topListed);
        QFETCH(QStringList, undecided);

        FolderStatusPage p;
        QVERIFY(p.start());
        QVERIFY(p.mkdir(QStringLiteral("R/Big")) && p.mkdir(QStringLiteral("R/D")));
        Folder *folder = p.add(QStringLiteral("f"), QStringLiteral("/R"));
        // A pending big folder is on both lists at once: black-listed so that it is not
        // downloaded, and undecided so that the user is asked.
        setList(folder, SyncJournalDb::SelectiveSyncBlackList, { QStringLiteral("Big/"), QStringLiteral("D/") });
        setList(folder, SyncJournalDb::SelectiveSyncUndecidedList, undecided);
        // The buttons have to work from the journal's lists alone. With the listing held up there
        // are no rows, and the expected lists are the same as with them.
        if (!topListed) {
            ScriptedReply slow = scripted("PROPFIND", scriptPath(QStringLiteral("R")), 0);
            slow.delayMs = 5000;
            p.f.server.addScriptedReply(slow);
        }
        FolderStatusModel &m = p.attach();
        if (topListed)
            QVERIFY(p.listed(p.top(folder)));

        QSignalSpy reset(&m, &QAbstractItemModel::modelReset);
        if (all)
            m.slotSyncAllPendingBigFolders();
        else
            m.slotSyncNoPendingBigFolders();
        QCOMPARE(reset.size(), 1);
        QTEST(selectiveList(folder, SyncJournalDb::SelectiveSyncBlackList), "expectBlack");
        QTEST(selectiveList(folder, SyncJournalDb::SelectiveSyncWhiteList), "expectWhite");
        // Either answer settles every pending folder, so the list is empty in each case.
        QCOMPARE(selectiveList(folder, SyncJournalDb::SelectiveSyncUndecidedList), QStringList());
        QTEST(p.folderMan.scheduleQueue().contains(folder), "scheduled");
    }

    void unreadableJournal()
    {
        FolderStatusPage p;
        QVERIFY(p.start());
        QVERIFY(p.mkdir(QStringLiteral("A")));
        Folder *folder = p.add(QStringLiteral("f"));
        FolderStatusModel &m = p.attach();
        QVERIFY(p.listed(p.top(folder)));

        // Listing: the row is listed and empty, and says why.
        {
            // Broken only after the first listing, so the model starts with proper rows and meets
            // the failure while it is running.
            QVERIFY(breakJournal(folder));
            LogCapture log;
            m.reloadSubFolders(p.top(folder));
            // An unreadable journal is no listing error of the server: the row ends as listed,
            // without a notice row, and only the log tells why it is empty.
            QVERIFY(p.listed(p.top(folder)));
            QCOMPARE(m.rowCount(p.top(folder)), 0);
            QVERIFY(log.contains(QStringLiteral("Could not retrieve selective sync info from journal")));
        }
        // Apply skips the folder; "Synchronize all" stops without a rebuild.
        {
            QVERIFY(p.listed(p.top(folder)));
            LogCapture log;
            QSignalSpy reset(&m, &QAbstractItemModel::modelReset);
            m.slotApplySelectiveSync();
            QVERIFY(log.contains(QStringLiteral("Could not read selective sync list from db.")));
            // The folder is skipped but the loop ends normally, so the rebuild still happens. No
            // sync may be scheduled, because the lists it would work with are unknown.
            QCOMPARE(reset.size(), 1);
            QVERIFY(!p.folderMan.scheduleQueue().contains(folder));
        }
        {
            LogCapture log;
            QSignalSpy reset(&m, &QAbstractItemModel::modelReset);
            m.slotSyncAllPendingBigFolders();
            QVERIFY(log.contains(QStringLiteral("Could not read selective sync list from db.")));
            // Here the slot returns at the first unreadable folder, before the rebuild, which
            // makes it differ from applying.
            QCOMPARE(reset.size(), 0);
        }
    }

    // A listed row without children must not turn "unreadable" into "sync everything".
    void emptyListedRowKeepsBlackList()
    {
        FolderStatusPage p;
        QVERIFY(p.start());
        QVERIFY(p.mkdir(QStringLiteral("R/A")) && p.mkdir(QStringLiteral("R/B")));
        Folder *folder = p.add(QStringLiteral("f"), QStringLiteral("/R"));
        setList(folder, SyncJournalDb::SelectiveSyncBlackList, { QStringLiteral("A/") });
        // The top row's listing answers 404: listed, without children.
        p.f.server.addScriptedReply(scripted("PROPFIND", scriptPath(QStringLiteral("R")), 404, "<d:error xmlns:d=\"DAV:\"/>"));
        FolderStatusModel &m = p.attach();
        QVERIFY(p.listed(p.top(folder)));
        QCOMPARE(m.rowCount(p.top(folder)), 0);
        // With no child to read a check box from, the old entries are all there is to go by. If
        // the empty row were taken as "everything checked", A/ would go and the next sync would
        // download it.
        m.slotApplySelectiveSync();
        QCOMPARE(selectiveList(folder, SyncJournalDb::SelectiveSyncBlackList), QStringList { QStringLiteral("A/") });
        QCOMPARE(selectiveList(folder, SyncJournalDb::SelectiveSyncWhiteList), QStringList());
        // The lists are unchanged, so no run is needed either.
        QVERIFY(!p.folderMan.scheduleQueue().contains(folder));
    }

    // ----- progress and status texts -----

    void progressTexts()
    {
        FolderStatusPage p;
        QVERIFY(p.start());
        Folder *folder = p.add(QStringLiteral("f"));
        FolderStatusModel &m = p.attach();
        // Progress is taken up only while the page is visible, as the last block of this test
        // shows.
        p.showView();
        const QModelIndex top = p.top(folder);
        // Returns a copy each time it is called, so every check reads the state after the latest
        // report.
        const auto texts = [&] { return p.record(top)->_progressTexts; };
        QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
        // A progress report announces these roles and not the whole row, so views do not ask for
        // the rest of the card's data.
        const QList<int> announced { FolderStatusModel::ItemTextRole, FolderStatusModel::WarningCountRole, Qt::ToolTipRole };

        const auto item = [](const QString &file, SyncInstructions instruction, SyncFileItem::Direction direction, qint64 size) {
            SyncFileItem i;
            i._file = file;
            i._instruction = instruction;
            i._direction = direction;
            i._size = size;
            i._type = ItemTypeFile;
            return i;
        };

        // Phases.
        {
            ProgressInfo info;
            info._status = ProgressInfo::Discovery;
            info._folderBeingListedOnServer = QStringLiteral("Photos/2024");
            Q_EMIT folder->progressInfo(info);
            QCOMPARE(texts()._overallText, QStringLiteral("Checking for changes in remote \"Photos/2024\""));
            QCOMPARE(changed.last().at(0).toModelIndex(), top);
            QCOMPARE(changed.last().at(2).value<QList<int>>(), announced);
            // The two names are set one at a time, the remote folder first and then the local one,
            // each with its own wording.
            info._folderBeingListedOnServer.clear();
            info._folderBeingListedLocally = QStringLiteral("Docs");
            Q_EMIT folder->progressInfo(info);
            QCOMPARE(texts()._overallText, QStringLiteral("Checking for changes in local \"Docs\""));
            info._status = ProgressInfo::Reconcile;
            Q_EMIT folder->progressInfo(info);
            QCOMPARE(texts()._overallText, QStringLiteral("Syncing local and remote changes"));
            // While a run shows its texts, the tool tip is the overall text instead of the status
            // and the path.
            QCOMPARE(top.data(Qt::ToolTipRole).toString(), QStringLiteral("Syncing local and remote changes"));
        }

        // Two uploads named, a third left out, with the rate.
        {
            ProgressInfo info;
            info._status = ProgressInfo::Propagation;
            const SyncFileItem a = item(QStringLiteral("dir/a.txt"), TRELM_INSTRUCTION_NEW, SyncFileItem::Up, 100000);
            const SyncFileItem b = item(QStringLiteral("b.bin"), TRELM_INSTRUCTION_NEW, SyncFileItem::Up, 300000);
            const SyncFileItem c = item(QStringLiteral("c.dat"), TRELM_INSTRUCTION_NEW, SyncFileItem::Up, 1000);
            // Each file is added to the totals and put in flight at 0 first. The estimate taken
            // after that is the starting point from which the second one can work out a rate.
            for (const SyncFileItem &i : { a, b, c }) {
                info.adjustTotalsForFile(i);
                info.setProgressItem(i, 0);
            }
            info.updateEstimates();
            info.setProgressItem(a, 40000);
            info.setProgressItem(b, 90000);
            info.setProgressItem(c, 500);
            info.updateEstimates();
            Q_EMIT folder->progressInfo(info);

            // The rate depends on timing, so the expected text is worked out from the same
            // ProgressInfo. All three files count for the rate, but only the first two met in this
            // loop are named; the third shows as "…".
            qint64 rate = 0;
            QStringList names;
            for (const auto &inFlight : std::as_const(info._itemsInFlight)) {
                rate += info.fileProgress(inFlight._item).estimatedBandwidth;
                if (names.size() < 2)
                    names.append(QLatin1Char('"') + QFileInfo(inFlight._item._file).fileName() + QLatin1Char('"'));
            }
            QVERIFY(rate > 0);
            QCOMPARE(texts()._itemText,
                QStringLiteral("Uploading %1 …, Upload %2/s").arg(names.join(QStringLiteral(", ")), Utility::octetsToString(rate)));
            QVERIFY(!texts()._itemText.contains(QStringLiteral("Download")));
            // 40000 + 90000 + 500 = 130500 bytes of 100000 + 300000 + 1000 = 401000. The time left
            // is put in front only if the estimate can be trusted and is not 0, which may go
            // either way here.
            QCOMPARE(texts()._overallText,
                QStringLiteral("%1 of %2, file 3 of 3")
                    .arg(Utility::octetsToString(130500), Utility::octetsToString(401000))
                    .prepend(info.trustEta() && info.totalProgress().estimatedEta
                            ? Utility::durationToDescriptiveString1(info.totalProgress().estimatedEta) + QStringLiteral(" left, ")
                            : QString()));
        }

        // A half-done download without an estimate.
        {
            ProgressInfo info;
            info._status = ProgressInfo::Starting;
            Q_EMIT folder->progressInfo(info);
            info._status = ProgressInfo::Propagation;
            const SyncFileItem d = item(QStringLiteral("Movies/film.mkv"), TRELM_INSTRUCTION_NEW, SyncFileItem::Down, 2000000);
            info.adjustTotalsForFile(d);
            info.setProgressItem(d, 1000000);
            Q_EMIT folder->progressInfo(info);
            // updateEstimates() was never called, so there is no rate to show. The text then names
            // the file with its full path and gives bytes done and in total: 1000000 of 2000000,
            // which is 50 percent.
            QCOMPARE(texts()._itemText,
                QStringLiteral("Downloading Movies/film.mkv (%1 of %2)")
                    .arg(Utility::octetsToString(1000000), Utility::octetsToString(2000000)));
            QCOMPARE(texts()._percent, 50);
            QCOMPARE(top.data(FolderStatusModel::OverallPercentRole).toInt(), 50);
        }

        // A run that only deletes: files count, bytes do not.
        {
            ProgressInfo info;
            info._status = ProgressInfo::Propagation;
            QList<SyncFileItem> removals;
            for (int i = 0; i < 4; ++i) {
                removals.append(item(QStringLiteral("old%1.txt").arg(i), TRELM_INSTRUCTION_REMOVE, SyncFileItem::Down, 0));
                // Deleting moves no bytes, so the size is 0 and the byte total stays 0. Text and
                // bar have to be taken from the number of files instead.
                info.adjustTotalsForFile(removals.last());
            }
            // One file done and one in flight make "File 2 of 4", while the bar counts finished
            // files only: 1 of 4 is 25 percent.
            info.setProgressComplete(removals.at(0));
            info.setProgressItem(removals.at(1), 0);
            Q_EMIT folder->progressInfo(info);
            QCOMPARE(texts()._overallText, QStringLiteral("File 2 of 4"));
            QCOMPARE(texts()._itemText, QStringLiteral("Deleting old1.txt"));
            QCOMPARE(texts()._percent, 25);
        }

        // The time-left wording: off at first with an estimate of 0, kept once shown.
        {
            ProgressInfo info;
            // Opens a new run. The wording is expected to be off again after it, whatever the
            // upload block above showed.
            info._status = ProgressInfo::Starting;
            Q_EMIT folder->progressInfo(info);
            info._status = ProgressInfo::Propagation;
            const SyncFileItem big = item(QStringLiteral("big.iso"), TRELM_INSTRUCTION_NEW, SyncFileItem::Down, 10000000);
            const SyncFileItem next = item(QStringLiteral("next.iso"), TRELM_INSTRUCTION_NEW, SyncFileItem::Down, 10);
            info.adjustTotalsForFile(big);
            info.adjustTotalsForFile(next);
            info.setProgressItem(big, 1000);
            QVERIFY(info.trustEta());
            // No estimate has been made yet, so the time is 0 although it counts as trusted.
            // Before any time has been shown, a 0 means unknown, and the text leaves it out.
            QCOMPARE(info.totalProgress().estimatedEta, quint64(0));
            Q_EMIT folder->progressInfo(info);
            const QString s2 = Utility::octetsToString(10000010);
            QCOMPARE(texts()._overallText, QStringLiteral("%1 of %2, file 1 of 2").arg(Utility::octetsToString(1000), s2));

            // Two estimates with progress between them give a time above 0, and from this report
            // on the wording is shown.
            info.updateEstimates();
            info.setProgressItem(big, 5000000);
            info.updateEstimates();
            const quint64 eta = info.totalProgress().estimatedEta;
            QVERIFY(eta > 0 && info.trustEta());
            Q_EMIT folder->progressInfo(info);
            QCOMPARE(texts()._overallText,
                QStringLiteral("%1 left, %2 of %3, file 1 of 2")
                    .arg(Utility::durationToDescriptiveString1(eta), Utility::octetsToString(5000000), s2));

            info.setProgressComplete(big);
            info.setProgressItem(next, 10);
            // Everything is done, and repeated estimates bring the time down to 0 again. Having
            // been shown once, the wording stays and reads "A few seconds left", so the line does
            // not jump at the end of a run.
            for (int i = 0; i < 5; ++i)
                info.updateEstimates();
            QCOMPARE(info.totalProgress().estimatedEta, quint64(0));
            QVERIFY(info.trustEta());
            Q_EMIT folder->progressInfo(info);
            QCOMPARE(texts()._overallText,
                QStringLiteral("A few seconds left, %1 of %2, file 2 of 2").arg(s2, s2));
            QCOMPARE(texts()._percent, 100);
        }

        // Warnings count, and the tool tip shows the overall text from then on.
        {
            folder->syncResult();
            ProgressInfo info;
            info._status = ProgressInfo::Propagation;
            SyncFileItem ignored = item(QStringLiteral("x~"), TRELM_INSTRUCTION_IGNORE, SyncFileItem::Down, 0);
            ignored._status = SyncFileItem::FileIgnored;
            info._lastFinishedItem = ignored;
            // Cleared, so that the count and the texts come from this one report alone.
            p.record(top)->_progressTexts = {};
            Q_EMIT folder->progressInfo(info);
            // An ignored file is one of the kinds that count as a warning, so the last finished
            // item raises the count by one.
            QCOMPARE(texts()._warnings, int(Progress::isWarningKind(SyncFileItem::FileIgnored)));
            QVERIFY(texts()._warnings > 0);
            QCOMPARE(top.data(FolderStatusModel::WarningCountRole).toInt(), texts()._warnings);
            QCOMPARE(top.data(Qt::ToolTipRole).toString(), texts()._overallText);
        }

        // Reports from elsewhere, or while the page is hidden, change nothing.
        {
            const FolderStatusModel::ProgressTexts before = texts();
            changed.clear();
            ProgressInfo info;
            info._status = ProgressInfo::Reconcile;
            // Called directly, the slot has no Folder behind it as the sender, and the report
            // cannot be given to a row. The page is still visible at this point.
            m.slotSetProgress(info);
            // Now the report comes from the right folder, but the page is hidden. With both kept
            // out, no change may be announced and the texts stay.
            p.page.hide();
            Q_EMIT folder->progressInfo(info);
            QCOMPARE(changed.size(), 0);
            QCOMPARE(texts()._overallText, before._overallText);
        }
    }

    // A report that leaves the texts as they are is not announced; one that moves only the bar is.
    void unchangedReportsNotAnnounced()
    {
        FolderStatusPage p;
        QVERIFY(p.start());
        Folder *folder = p.add(QStringLiteral("f"));
        FolderStatusModel &m = p.attach();
        p.showView();
        QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);

        ProgressInfo info;
        info._status = ProgressInfo::Propagation;
        QList<SyncFileItem> removals;
        for (int i = 0; i < 4; ++i) {
            SyncFileItem item;
            item._file = QStringLiteral("old%1.txt").arg(i);
            item._instruction = TRELM_INSTRUCTION_REMOVE;
            item._type = ItemTypeFile;
            removals.append(item);
            info.adjustTotalsForFile(item);
        }
        info.setProgressItem(removals.at(0), 0);
        // The first report sets the texts and is announced. The second carries the same values,
        // and the count must not rise.
        Q_EMIT folder->progressInfo(info);
        QCOMPARE(changed.size(), 1);
        Q_EMIT folder->progressInfo(info);
        QCOMPARE(changed.size(), 1);

        // The same texts, a fuller bar.
        const FolderStatusModel::ProgressTexts before = p.record(p.top(folder))->_progressTexts;
        // Finishing old0 raises the number of completed files, and putting it in flight again
        // brings its name back. So the item text stays the same while the bar moves on, and that
        // alone must be announced.
        info.setProgressComplete(removals.at(0));
        info.setProgressItem(removals.at(0), 0);
        Q_EMIT folder->progressInfo(info);
        const FolderStatusModel::ProgressTexts after = p.record(p.top(folder))->_progressTexts;
        QCOMPARE(after._itemText, before._itemText);
        QVERIFY(after._percent != before._percent);
        QCOMPARE(changed.size(), 2);
    }

    void syncStateTexts()
    {
        FolderStatusPage p;
        QVERIFY(p.start());
        QVERIFY(p.f.writeFile(QStringLiteral("alice/one/a.txt"), "a"));
        Folder *busy = p.add(QStringLiteral("busy"), QStringLiteral("/one"));
        Folder *second = p.add(QStringLiteral("second"), QStringLiteral("/two"));
        Folder *third = p.add(QStringLiteral("third"), QStringLiteral("/three"));
        FolderStatusModel &m = p.attach();
        const auto overall = [&](Folder *f) { return p.record(p.top(f))->_progressTexts._overallText; };

        // The busy folder's run waits on a slow server.
        ScriptedReply slow = scripted("PROPFIND", scriptPath(QStringLiteral("one")) + QLatin1Char('*'), 0);
        slow.delayMs = 1500;
        slow.count = -1;
        p.f.server.addScriptedReply(slow);
        // Created before the run starts, so that its end cannot be missed.
        QSignalSpy busyDone(busy, &Folder::syncFinished);
        busy->markNotYetStarted();
        busy->startSync();
        QVERIFY(waitUntil([&] { return busy->isBusy(); }));

        p.folderMan.scheduleFolder(third);
        p.folderMan.scheduleFolder(second);
        // The queue keeps the order of scheduling, third before second, although the rows are
        // sorted by name.
        QCOMPARE(p.folderMan.scheduleQueue(), (QList<Folder *> { third, second }));
        // The running folder counts as well: second waits for busy and third, which makes 2, and
        // third waits for busy alone.
        QCOMPARE(overall(second), FolderStatusModel::tr("Waiting for %n other folder(s) …", "", 2));
        // With no translation loaded, "%n" is filled in but the "(s)" stays as written.
        QCOMPARE(overall(second), QStringLiteral("Waiting for 2 other folder(s) …"));
        QCOMPARE(overall(third), FolderStatusModel::tr("Waiting for %n other folder(s) …", "", 1));

        // The end of a run resets its texts, and the others move up.
        QVERIFY(busyDone.wait(20000));
        QCOMPARE(busy->syncResult().status(), SyncResult::Success);
        QCOMPARE(overall(busy), QString());
        // The queue itself is still third, then second. The signal is sent by hand so that the
        // model works the texts out again, now without a running folder: nobody is ahead of third,
        // and one folder is ahead of second.
        Q_EMIT p.folderMan.scheduleQueueChanged();
        QCOMPARE(overall(third), QStringLiteral("About to start syncing"));
        QCOMPARE(overall(second), FolderStatusModel::tr("Waiting for %n other folder(s) …", "", 1));

        // A folder that cannot sync shows no texts.
        third->setSyncPaused(true);
        Q_EMIT p.folderMan.folderSyncStateChange(third);
        QCOMPARE(p.record(p.top(third))->_progressTexts.isEmpty(), true);
        QVERIFY(!m.index(0).data(FolderStatusModel::SyncRunningRole).toBool());
    }

    // One real sync of 50 files shown on the page, and one while it is hidden.
    void realSync()
    {
        FolderStatusPage p;
        QVERIFY(p.start());
        // Fifty files of 2000 to 2049 bytes. With the folder Docs itself the run has 51 items,
        // which is the total the texts are expected to name.
        for (int i = 0; i < 50; ++i)
            QVERIFY(p.f.writeFile(QStringLiteral("alice/Docs/f%1.txt").arg(i, 2, 10, QLatin1Char('0')), QByteArray(2000 + i, 'x')));
        Folder *folder = p.add(QStringLiteral("f"));
        FolderStatusModel &m = p.attach();
        p.showView();
        const QModelIndex top = p.top(folder);
        QVERIFY(p.listed(top));
        // Listed before the run, so that there are rows which the changed folder structure can
        // replace afterwards.
        const QModelIndex docs = m.indexOfPath(folder, QStringLiteral("Docs"));
        QVERIFY(p.listed(docs));

        QStringList overallTexts;
        QStringList itemTexts;
        QList<int> percents;
        // Keeps what the top row shows at every announcement, because the end of the run clears
        // the texts and they could not be read later.
        connect(&m, &QAbstractItemModel::dataChanged, &m, [&](const QModelIndex &index) {
            if (index != top)
                return;
            const auto &t = p.record(top)->_progressTexts;
            overallTexts.append(t._overallText);
            itemTexts.append(t._itemText);
            percents.append(t._percent);
        });
        QSignalSpy removed(&m, &QAbstractItemModel::rowsRemoved);
        QVERIFY(FolderStatusPage::sync(folder));
        QCOMPARE(folder->syncResult().status(), SyncResult::Success);
        QTRY_VERIFY(!overallTexts.isEmpty());

        const auto any = [](const QStringList &list, const QString &pattern) {
            // The exact texts depend on how reports and timing fall, so it is enough that one of
            // them matches the pattern.
            return std::any_of(list.cbegin(), list.cend(),
                [&](const QString &s) { return QRegularExpression(pattern).match(s).hasMatch(); });
        };
        QVERIFY2(any(overallTexts, QStringLiteral("^Checking for changes in (remote|local) ")), qPrintable(overallTexts.join(QLatin1Char('|'))));
        QVERIFY2(any(overallTexts, QStringLiteral("KB of .*, file \\d+ of 51$")), qPrintable(overallTexts.join(QLatin1Char('|'))));
        QVERIFY2(any(itemTexts, QStringLiteral("^Downloading ")), qPrintable(itemTexts.join(QLatin1Char('|'))));
        QVERIFY(overallTexts.contains(QStringLiteral("Preparing to sync …")));
        QVERIFY(std::is_sorted(percents.cbegin(), percents.cend()) || *std::max_element(percents.cbegin(), percents.cend()) == 100);
        // Looks for the highest value and not the last one, since the texts are reset when the run
        // ends.
        QCOMPARE(*std::max_element(percents.cbegin(), percents.cend()), 100);
        // The end of the run resets the texts; the new folder structure is listed again.
        QVERIFY(p.record(top)->_progressTexts.isEmpty());
        QCOMPARE(top.data(Qt::ToolTipRole).toString(),
            Theme::instance()->statusHeaderText(SyncResult::Success) + QLatin1Char('\n') + folder->path());
        // The run created Docs locally, which is a change of the folder structure. The model
        // answers with a new listing, seen as rows removed below the top row.
        QVERIFY(folder->syncResult().folderStructureWasChanged());
        QVERIFY(std::any_of(removed.cbegin(), removed.cend(), [&](const QList<QVariant> &args) { return args.at(0).toModelIndex() == top; }));
        QVERIFY(p.listed(top));
        // Searched again by path, because the row "docs" pointed to was removed.
        QVERIFY(m.indexOfPath(folder, QStringLiteral("Docs")).isValid());

        // Hidden, the page formats nothing.
        p.page.hide();
        for (int i = 0; i < 10; ++i)
            QVERIFY(p.f.writeFile(QStringLiteral("alice/More/g%1.txt").arg(i), "y"));
        itemTexts.clear();
        QVERIFY(FolderStatusPage::sync(folder));
        // Proves that the hidden run really downloaded the files; without it the empty list of
        // item texts would say nothing.
        QVERIFY(QFileInfo::exists(folder->path() + QStringLiteral("More/g9.txt")));
        QCOMPARE(itemTexts.filter(QStringLiteral("Downloading")), QStringList());
    }
};

// Supplies main() with a QApplication, which the view and the icons need. The class is declared in
// a source file, so its moc output is included right after.
QTEST_MAIN(TestFolderStatusModel)
#include "tst_folderstatusmodel.moc"
