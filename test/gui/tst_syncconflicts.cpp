// The conflicts window: its model's rows and choices on real folders, bulk resolution, and the
// window itself on the tray's engine, clicked as a user would, with the next sync's upload.
#include "conflictfixture.h"

#include "configfile.h"
#include "qmlwarnings.h"
#include "quickitems.h"
#include "screenshot.h"
#include "systray.h"
#include "tarnwickgui.h"
#include "tray/syncconflictsmodel.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace TWC;

namespace {

using Roles = SyncConflictsModel::SyncConflictRoles;

Activity conflictActivity(const QString &alias, const QString &path, qint64 id)
{
    Activity a;
    a._type = Activity::SyncFileItemType;
    a._id = id;
    a._accountName = QStringLiteral("alice");
    a._folderAlias = alias;
    a._filePath = path;
    a._itemStatus = SyncFileItem::Conflict;
    return a;
}

// A dark desktop's colours, with the frame shades the Quick controls draw their boxes in.
QPalette darkPalette()
{
    QPalette p = TestHelpers::darkWidgetPalette();
    p.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
    p.setColor(QPalette::Midlight, QColor(0x45, 0x45, 0x45));
    p.setColor(QPalette::Mid, QColor(0x70, 0x70, 0x70));
    p.setColor(QPalette::Dark, QColor(0x90, 0x90, 0x90));
    p.setColor(QPalette::Shadow, Qt::black);
    return p;
}

} // namespace

class TestSyncConflicts : public QObject {
    Q_OBJECT

    ConflictFixture _fx;
    tarnWickGui *_hub = nullptr;

    // Conflict copies of the names in Sync, local "local <name>" beside server "server <name>".
    ActivityList makeConflicts(const QStringList &names)
    {
        ActivityList list;
        for (const QString &name : names) {
            const QString copy = conflictCopy(name);
            if (!TestFiles::writeFile(_fx.path(QStringLiteral("Sync/") + name), "server " + name.toUtf8())
                || !TestFiles::writeFile(_fx.path(QStringLiteral("Sync/") + copy), "local " + name.toUtf8()))
                return {};
            list.append(conflictActivity(QStringLiteral("sync"), copy, list.size() + 1));
        }
        return list;
    }

    static QVariant role(const SyncConflictsModel &model, int row, Roles r) { return model.data(model.index(row), int(r)); }

    QQuickWindow *conflictsWindow() const
    {
        for (QWindow *w : QGuiApplication::topLevelWindows()) {
            if (w->objectName() == QLatin1String("resolveConflictsDialog") && w->isVisible())
                return qobject_cast<QQuickWindow *>(w);
        }
        return nullptr;
    }

    QQuickWindow *openWindow(const ActivityList &conflicts)
    {
        Systray::instance()->createResolveConflictsDialog(conflicts);
        QQuickWindow *window = nullptr;
        if (!waitUntil([&] { return (window = conflictsWindow()) != nullptr; }) || !QTest::qWaitForWindowExposed(window))
            return nullptr;
        // Room for three rows, so that each is made and can be clicked.
        window->resize(window->width(), 520);
        QTest::qWait(50);
        return window;
    }

    static QQuickItem *rowPart(QQuickWindow *window, int row, const QString &part)
    {
        QQuickItem *delegate = TestHelpers::findVisualItem(window->contentItem(), QStringLiteral("conflictRow%1").arg(row));
        QQuickItem *version = TestHelpers::findVisualItem(delegate, part);
        return TestHelpers::findVisualItem(version, QStringLiteral("selectVersion"));
    }

    static void click(QQuickWindow *window, QQuickItem *item)
    {
        QVERIFY(item);
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
    }

    static void shoot(QQuickWindow *window, const QString &name)
    {
        QTest::qWait(200); // the file icons
        QVERIFY(!TestHelpers::saveScreenshot(window->grabWindow(), QStringLiteral("conflicts/") + name).isEmpty());
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_fx.f.localDir.isValid());
        ConfigFile::setConfDir(_fx.path(QStringLiteral("config")));
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        Systray::setSystemTrayAvailableForTest(false);
        // The real hub: it registers the module and gives the tray its engine.
        _hub = new tarnWickGui(nullptr);
        _hub->createTray();
        TestHelpers::failOnQmlWarnings();
        QVERIFY(_fx.start());
    }

    void cleanupTestCase() { delete _hub; }

    void init()
    {
        for (const QString &top : { QStringLiteral("Sync"), QStringLiteral("Docs") }) {
            QDirIterator it(_fx.path(top), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
            while (it.hasNext()) {
                const QFileInfo info(it.next());
                if (!info.fileName().startsWith(QLatin1String(".sync_")))
                    info.isDir() ? void(QDir(info.filePath()).removeRecursively()) : void(QFile::remove(info.filePath()));
            }
        }
    }

    void cleanup()
    {
        QGuiApplication::setPalette(QPalette());
        QGuiApplication::setLayoutDirection(Qt::LeftToRight);
        while (QQuickWindow *window = conflictsWindow()) {
            Systray::instance()->destroyDialog(window);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // Sizes, dates and icons as read when the list was set; a row for every activity.
    void rows()
    {
        ActivityList list = makeConflicts({ QStringLiteral("a #1 100%.txt") });
        QVERIFY(!list.isEmpty());
        const QString gone = conflictCopy(QStringLiteral("gone.txt"));
        list.append(conflictActivity(QStringLiteral("sync"), gone, 2));
        list.append(conflictActivity(QStringLiteral("no such folder"), conflictCopy(QStringLiteral("x.txt")), 3));
        SyncConflictsModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setConflictActivities(list);
        QCOMPARE(model.rowCount(), 3);

        const QString existing = _fx.sync->path() + QStringLiteral("a #1 100%.txt");
        const QString copy = _fx.sync->path() + list.at(0)._filePath;
        QCOMPARE(role(model, 0, Roles::ExistingFileName).toString(), QStringLiteral("a #1 100%.txt"));
        QCOMPARE(role(model, 0, Roles::ExistingSize).toString(), QStringLiteral("20 bytes"));
        QCOMPARE(role(model, 0, Roles::ConflictSize).toString(), QStringLiteral("19 bytes"));
        QCOMPARE(role(model, 0, Roles::ExistingDate).toString(), QFileInfo(existing).lastModified().toString(Qt::TextDate));
        QCOMPARE(role(model, 0, Roles::ConflictDate).toString(), QFileInfo(copy).lastModified().toString(Qt::TextDate));
        QCOMPARE(role(model, 0, Roles::ExistingSelected).toBool(), false);
        QCOMPARE(role(model, 0, Roles::ConflictSelected).toBool(), false);
        // The provider takes the id after its name and decodes each source.
        const QUrl preview = role(model, 0, Roles::ExistingPreviewUrl).toUrl();
        QCOMPARE(preview.scheme(), QStringLiteral("image"));
        QCOMPARE(preview.host(), QStringLiteral("tray-image-provider"));
        QCOMPARE(QUrl::fromPercentEncoding(preview.toString(QUrl::FullyEncoded).mid(28).toUtf8()),
            QStringLiteral(":/fileicon") + existing);

        // A file gone since the conflict: nothing to read.
        QCOMPARE(role(model, 1, Roles::ConflictSize).toString(), QStringLiteral("0 bytes"));
        QCOMPARE(role(model, 1, Roles::ConflictDate).toString(), QString());
        QCOMPARE(role(model, 1, Roles::ExistingFileName).toString(), QStringLiteral("gone.txt"));
        // A folder that is no longer there: an empty row.
        for (Roles r : { Roles::ExistingFileName, Roles::ExistingSize, Roles::ConflictSize, Roles::ExistingDate,
                 Roles::ConflictDate })
            QCOMPARE(role(model, 2, r).toString(), QString());
        QVERIFY(role(model, 2, Roles::ExistingPreviewUrl).toUrl().isEmpty());
        QVERIFY(!model.index(0).parent().isValid());
        QVERIFY(!model.data(model.index(0), Qt::DisplayRole).isValid());
        QCOMPARE(model.roleNames().value(257), QByteArray("existingSize"));
    }

    // "L1+" ticks the local version of row 1, "E0-" unticks the server version of row 0, "AL+"
    // and "AE-" tick or untick all local or server versions.
    void ticks_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<QStringList>("ticks");
        QTest::addColumn<bool>("allLocal");
        QTest::addColumn<bool>("allServer");
        QTest::addColumn<int>("localSignals");
        QTest::addColumn<int>("serverSignals");
        QTest::newRow("every local one by one") << 3 << QStringList { "L0+", "L1+", "L2+" } << true << false << 1 << 0;
        QTest::newRow("then one unticked") << 3 << QStringList { "L0+", "L1+", "L2+", "L1-" } << false << false << 2 << 0;
        QTest::newRow("two of three") << 3 << QStringList { "E0+", "E2+" } << false << false << 0 << 0;
        QTest::newRow("all server, then one off") << 3 << QStringList { "AE+", "E1-" } << false << false << 0 << 2;
        QTest::newRow("all server twice") << 3 << QStringList { "AE+", "AE+" } << false << true << 0 << 1;
        QTest::newRow("all server without rows") << 0 << QStringList { "AE+" } << false << true << 0 << 1;
        QTest::newRow("ticked again after all") << 2 << QStringList { "AL+", "L0+" } << true << false << 1 << 0;
    }
    void ticks()
    {
        QFETCH(int, rows);
        QFETCH(QStringList, ticks);
        QStringList names;
        for (int i = 0; i < rows; ++i)
            names.append(QStringLiteral("t%1.txt").arg(i));
        SyncConflictsModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setConflictActivities(makeConflicts(names));
        QSignalSpy local(&model, &SyncConflictsModel::allConflictingSelectedChanged);
        QSignalSpy server(&model, &SyncConflictsModel::allExistingsSelectedChanged);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        for (const QString &tick : ticks) {
            const bool on = tick.endsWith(QLatin1Char('+'));
            if (tick.startsWith(QLatin1String("AL"))) {
                model.selectAllConflicting(on);
            } else if (tick.startsWith(QLatin1String("AE"))) {
                model.selectAllExisting(on);
            } else {
                const Roles r = tick.startsWith(QLatin1Char('L')) ? Roles::ConflictSelected : Roles::ExistingSelected;
                const int row = tick.mid(1, 1).toInt();
                QVERIFY(model.setData(model.index(row), on, int(r)));
                QCOMPARE(changed.last().at(0).toModelIndex(), model.index(row));
                QCOMPARE(changed.last().at(2).value<QList<int>>(), QList<int> { int(r) });
                QCOMPARE(role(model, row, r).toBool(), on);
            }
        }
        QTEST(model.allConflictingSelected(), "allLocal");
        QTEST(model.allExistingsSelected(), "allServer");
        QTEST(int(local.size()), "localSignals");
        QTEST(int(server.size()), "serverSignals");
        QVERIFY(!model.setData(model.index(0), true, int(Roles::ExistingFileName)));
    }

    void sameListNoReset()
    {
        const ActivityList list = makeConflicts({ QStringLiteral("s.txt") });
        SyncConflictsModel model;
        model.setConflictActivities(list);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changed(&model, &SyncConflictsModel::conflictActivitiesChanged);
        model.setConflictActivities(list);
        QCOMPARE(reset.size(), 0);
        // Equal as activities (type, id, account), another file: the rows change.
        ActivityList moved = list;
        moved[0]._filePath = conflictCopy(QStringLiteral("other.txt"));
        model.setConflictActivities(moved);
        QCOMPARE(reset.size(), 1);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(role(model, 0, Roles::ExistingFileName).toString(), QStringLiteral("other.txt"));
    }

    // Applying: one prompt, with Yes to All, for all three; a lone row's prompt has no bulk answer.
    void apply_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("ticks");
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<QList<int>>("boxButtons");
        QTest::addColumn<QStringList>("expected");
        const int yesNo = int(QMessageBox::Yes | QMessageBox::No);
        const int yesAllNo = int(QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No);
        QTest::newRow("Yes to All over three rows")
            << QStringList { "p.txt", "q.txt", "r.txt" } << QStringList { "E0", "E1", "E2" }
            << QList<int> { QMessageBox::YesToAll } << QList<int> { yesAllNo }
            << QStringList { "p.txt=server p.txt", "q.txt=server q.txt", "r.txt=server r.txt" };
        QTest::newRow("one row: Yes and No only") << QStringList { "p.txt" } << QStringList { "E0" }
                                                   << QList<int> { QMessageBox::No } << QList<int> { yesNo }
                                                   << QStringList { "p.txt=server p.txt", "@p.txt=local p.txt" };
        QTest::newRow("both, local, nothing")
            << QStringList { "p.txt", "q.txt", "r.txt" } << QStringList { "E0", "L0", "L1" } << QList<int>()
            << QList<int>()
            << QStringList { "p.txt=server p.txt", "p_1.txt=local p.txt", "q.txt=local q.txt", "r.txt=server r.txt",
                   "@r.txt=local r.txt" };
    }
    void apply()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, ticks);
        QFETCH(QList<int>, answers);
        QFETCH(QList<int>, boxButtons);
        QFETCH(QStringList, expected);
        SyncConflictsModel model;
        model.setConflictActivities(makeConflicts(names));
        for (const QString &tick : ticks)
            model.setData(model.index(tick.mid(1).toInt()), true,
                int(tick.startsWith(QLatin1Char('L')) ? Roles::ConflictSelected : Roles::ExistingSelected));
        BoxRecorder recorder;
        recorder.answers = answers;
        model.applySolution();
        QCOMPARE(recorder.boxes.size(), boxButtons.size());
        for (int i = 0; i < boxButtons.size(); ++i)
            QVERIFY2(recorder.boxes.at(i).endsWith(QLatin1Char('|') + QString::number(boxButtons.at(i), 16)),
                qPrintable(recorder.boxes.at(i)));
        // What is left in the folder: "name=content", "@name" for name's conflict copy.
        QStringList left;
        for (const QString &file : QDir(_fx.sync->path()).entryList(QDir::Files)) {
            QString name = file;
            for (const QString &n : names) {
                if (file == conflictCopy(n))
                    name = QLatin1Char('@') + n;
            }
            left.append(name + QLatin1Char('=') + QString::fromUtf8(TestFiles::readFile(_fx.sync->path() + file)));
        }
        left.sort();
        expected.sort();
        QCOMPARE(left, expected);
        QCOMPARE(model.rowCount(), names.size());
    }

    // Real conflicts of a real sync, resolved in the window, and the next sync uploads the local versions.
    void resolveInTheWindow()
    {
        _fx.sync->setSyncPaused(false);
        _fx.f.current = _fx.sync;
        const QStringList names { QStringLiteral("keep-local.txt"), QStringLiteral("keep-server.txt"), QStringLiteral("keep-both.txt") };
        for (const QString &name : names)
            QVERIFY(TestFiles::writeFile(_fx.sync->path() + name, "base"));
        QVERIFY(_fx.f.sync());
        QTest::qWait(1100); // a later modification time than the synced one
        for (const QString &name : names) {
            QVERIFY(TestFiles::writeFile(_fx.sync->path() + name, "local edit of " + name.toUtf8()));
            QVERIFY(_fx.f.server.writeFile(QStringLiteral("alice/") + name, "server edit"));
        }
        QVERIFY(_fx.f.sync());
        ActivityList conflicts;
        for (const QString &name : names) {
            const QStringList copies = QDir(_fx.sync->path()).entryList({ QFileInfo(name).completeBaseName() + QStringLiteral(" (conflicted copy*") });
            QCOMPARE(copies.size(), 1);
            conflicts.append(conflictActivity(QStringLiteral("sync"), copies.constFirst(), conflicts.size() + 1));
        }
        _fx.sync->setSyncPaused(true);

        for (const bool dark : { false, true }) {
            QGuiApplication::setPalette(dark ? darkPalette() : QPalette());
            QQuickWindow *window = openWindow(conflicts);
            QVERIFY(window);
            shoot(window, dark ? QStringLiteral("three-rows-dark") : QStringLiteral("three-rows-light"));
            Systray::instance()->destroyDialog(window);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        QGuiApplication::setPalette(QPalette());
        QQuickWindow *window = openWindow(conflicts);
        QVERIFY(window);
        click(window, rowPart(window, 0, QStringLiteral("localVersion")));
        click(window, rowPart(window, 1, QStringLiteral("serverVersion")));
        click(window, rowPart(window, 2, QStringLiteral("localVersion")));
        click(window, rowPart(window, 2, QStringLiteral("serverVersion")));
        shoot(window, QStringLiteral("three-rows-ticked-light"));
        BoxRecorder recorder;
        recorder.answers = { QMessageBox::Yes };
        QPointer<QQuickWindow> guard(window);
        click(window, TestHelpers::findVisualItem(window->contentItem(), QStringLiteral("resolveConflictsButton")));
        QCOMPARE(recorder.boxes.size(), 1);
        QVERIFY(waitUntil([&] { return guard.isNull(); }));

        QCOMPARE(TestFiles::readFile(_fx.sync->path() + names.at(0)), "local edit of " + names.at(0).toUtf8());
        QCOMPARE(TestFiles::readFile(_fx.sync->path() + names.at(1)), QByteArray("server edit"));
        QCOMPARE(TestFiles::readFile(_fx.sync->path() + QStringLiteral("keep-both_1.txt")), "local edit of " + names.at(2).toUtf8());
        QCOMPARE(QDir(_fx.sync->path()).entryList({ QStringLiteral("*conflicted copy*") }), QStringList());

        QTest::qWait(1000); // the folder's watcher reports the changes, as after any edit
        _fx.sync->setSyncPaused(false);
        QVERIFY(_fx.f.sync());
        _fx.sync->setSyncPaused(true);
        QCOMPARE(TestFiles::readFile(_fx.f.server.server.localPath(QStringLiteral("alice/") + names.at(0))),
            "local edit of " + names.at(0).toUtf8());
        QCOMPARE(TestFiles::readFile(_fx.f.server.server.localPath(QStringLiteral("alice/keep-both_1.txt"))),
            "local edit of " + names.at(2).toUtf8());
        QCOMPARE(TestFiles::readFile(_fx.f.server.server.localPath(QStringLiteral("alice/") + names.at(1))), QByteArray("server edit"));
    }

    // The "All" boxes follow the rows; the title bar's close applies nothing.
    void closeAppliesNothing()
    {
        const ActivityList list = makeConflicts({ QStringLiteral("c1.txt"), QStringLiteral("c2.txt") });
        const QMap<QString, QString> before = _fx.tree();
        QQuickWindow *window = openWindow(list);
        QVERIFY(window);
        QQuickItem *allLocal = TestHelpers::findVisualItem(window->contentItem(), QStringLiteral("allLocalVersions"));
        click(window, allLocal);
        QVERIFY(rowPart(window, 0, QStringLiteral("localVersion"))->property("checked").toBool());
        QVERIFY(rowPart(window, 1, QStringLiteral("localVersion"))->property("checked").toBool());
        click(window, rowPart(window, 1, QStringLiteral("localVersion")));
        QVERIFY(!allLocal->property("checked").toBool());
        click(window, allLocal);
        QVERIFY(rowPart(window, 1, QStringLiteral("localVersion"))->property("checked").toBool());
        QPointer<QQuickWindow> guard(window);
        BoxRecorder recorder;
        window->close();
        QVERIFY(waitUntil([&] { return guard.isNull(); }));
        QCOMPARE(_fx.tree(), before);
        QVERIFY(recorder.boxes.isEmpty());
    }

    void rightToLeft()
    {
        QGuiApplication::setLayoutDirection(Qt::RightToLeft);
        QQuickWindow *window = openWindow(makeConflicts({ QStringLiteral("rtl.txt") }));
        QVERIFY(window);
        QQuickItem *local = rowPart(window, 0, QStringLiteral("localVersion"));
        QQuickItem *server = rowPart(window, 0, QStringLiteral("serverVersion"));
        QVERIFY(local && server);
        QVERIFY(local->mapToScene({}).x() > server->mapToScene({}).x());
        shoot(window, QStringLiteral("right-to-left-light"));
    }
};

QTEST_MAIN(TestSyncConflicts)
#include "tst_syncconflicts.moc"
