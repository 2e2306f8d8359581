// The selective-sync tree and its dialog against real listings of the test server: the block list,
// the check cascade, sizes, encrypted and excluded folders, errors and listings that bend the rules.
#include "settings/selectivesyncdialog.h"

#include "accountstate.h"
#include "configfile.h"
#include "folders/folderman.h"
#include "logcapture.h"
#include "screenshot.h"
#include "serverfixture.h"

#include <QApplication>
#include <QBuffer>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QHeaderView>
#include <QLabel>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTest>
#include <QTreeWidget>

using namespace TWC;

namespace {

const QString davRoot = QStringLiteral("/remote.php/dav/files/alice/");

QTreeWidget *treeOf(SelectiveSyncWidget &w)
{
    return w.findChild<QTreeWidget *>();
}

QLabel *loadingOf(SelectiveSyncWidget &w)
{
    return treeOf(w)->findChild<QLabel *>(QString(), Qt::FindDirectChildrenOnly);
}

QTreeWidgetItem *rootOf(SelectiveSyncWidget &w)
{
    return treeOf(w)->topLevelItem(0);
}

// The item at a path of names below the root.
QTreeWidgetItem *itemAt(SelectiveSyncWidget &w, const QString &path)
{
    QTreeWidgetItem *item = rootOf(w);
    const QStringList names = path.split(QLatin1Char('/'));
    for (const QString &name : names) {
        QTreeWidgetItem *found = nullptr;
        for (int i = 0; item && i < item->childCount() && !found; ++i) {
            if (item->child(i)->text(0) == name)
                found = item->child(i);
        }
        item = found;
    }
    return item;
}

QChar stateChar(Qt::CheckState state)
{
    return state == Qt::Checked ? QLatin1Char('C') : state == Qt::PartiallyChecked ? QLatin1Char('P') : QLatin1Char('U');
}

// Every item below `item` as "path=state", depth first in the shown order.
QStringList dump(QTreeWidgetItem *item, const QString &prefix = {})
{
    QStringList lines;
    for (int i = 0; item && i < item->childCount(); ++i) {
        QTreeWidgetItem *child = item->child(i);
        const QString path = prefix + child->text(0);
        lines.append(path + QLatin1Char('=') + stateChar(child->checkState(0)));
        lines += dump(child, path + QLatin1Char('/'));
    }
    return lines;
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

struct Entry {
    QString href;
    bool collection = true;
    QString size; // empty: no size property
    QString encrypted; // empty: no is-encrypted property
};

Entry entry(const QString &href, bool collection = true, const QString &size = {}, const QString &encrypted = {})
{
    return Entry { href, collection, size, encrypted };
}

// A depth-1 listing as the server writes it.
QByteArray multistatus(const QList<Entry> &entries)
{
    QByteArray xml = "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:tw=\"http://tarnwick.org/ns\" "
                     "xmlns:qm=\"http://quillmere.org/ns\">\n";
    for (const Entry &e : entries) {
        xml += "<d:response><d:href>" + e.href.toUtf8() + "</d:href><d:propstat><d:prop><d:resourcetype>";
        if (e.collection)
            xml += "<d:collection/>";
        xml += "</d:resourcetype>";
        if (!e.size.isEmpty())
            xml += "<tw:size>" + e.size.toUtf8() + "</tw:size>";
        if (!e.encrypted.isEmpty())
            xml += "<qm:is-encrypted>" + e.encrypted.toUtf8() + "</qm:is-encrypted>";
        xml += "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>\n";
    }
    return xml + "</d:multistatus>\n";
}

} // namespace

class TestSelectiveSync : public QObject {
    Q_OBJECT

    ServerFixture<KnownCredentials> _f;
    QTemporaryDir _confDir;
    QTemporaryDir _local;
    FolderMan *_folderMan = nullptr;
    AccountStatePtr _state;
    int _roots = 0;

    // A fresh folder on the server below alice's root, with sub-folders and files (path → size) put
    // through WebDAV, so that the server's folder sizes count them.
    QString seed(const QStringList &folders, const QMap<QString, int> &files = {})
    {
        const QString root = QStringLiteral("t%1").arg(++_roots);
        QDir().mkpath(_f.server.localPath(QStringLiteral("alice/") + root));
        for (const QString &folder : folders)
            QDir().mkpath(_f.server.localPath(QStringLiteral("alice/%1/%2").arg(root, folder)));
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            const QString path = QStringLiteral("alice/%1/%2").arg(root, it.key());
            QDir().mkpath(QFileInfo(_f.server.localPath(path)).absolutePath());
            QBuffer body;
            body.setData(QByteArray(it.value(), 'x'));
            auto *job = _f.account->sendRequest("PUT", _f.at(QStringLiteral("/remote.php/dav/files/") + path), {}, &body);
            QSignalSpy done(job, &SimpleNetworkJob::finishedSignal);
            if (!done.wait(10000))
                qWarning() << "no answer to the PUT of" << path;
        }
        return root;
    }

    // Runs `start` and then the event loop until a listing below the test folders has been handled.
    bool listing(const std::function<void()> &start)
    {
        bool done = false;
        const QMetaObject::Connection watch = connect(_f.account->networkAccessManager(), &QNetworkAccessManager::finished,
            this, [&done](QNetworkReply *reply) {
                // The job handles its reply right after this signal, in the same emission.
                if (reply->operation() == QNetworkAccessManager::CustomOperation
                    && reply->request().url().path().startsWith(davRoot + QLatin1Char('t')))
                    done = true;
            });
        start();
        const bool ok = waitUntil([&] { return done; }, 10000);
        disconnect(watch);
        return ok;
    }

    bool load(SelectiveSyncWidget &w, const QString &folder, const QStringList &blockList = {})
    {
        return listing([&] { w.setFolderInfo(folder, folder, blockList); });
    }

    bool expand(SelectiveSyncWidget &w, QTreeWidgetItem *item)
    {
        if (!item)
            return false;
        return listing([&] {
            treeOf(w)->collapseItem(item);
            treeOf(w)->expandItem(item);
        });
    }

private slots:
    void initTestCase()
    {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        // The system list, with one pattern of ours.
        const QString excludes = _confDir.filePath(QStringLiteral("system-exclude.lst"));
        QVERIFY(TestFiles::writeFile(excludes, "skipme\n*.tmp\n"));
        ConfigFile::setExcludeFileFromSystemForTests(excludes);
        QVERIFY(_f.start());
        _folderMan = new FolderMan(this);
        _folderMan->setSyncEnabled(false);
        // Connected before the tests, so that the connection's own requests are done with.
        _state = AccountStatePtr(new AccountState(_f.account));
        _state->checkConnectivity();
        QTRY_VERIFY_WITH_TIMEOUT(_state->isConnected(), 10000);
    }

    void cleanup() { _f.server.clearScriptedReplies(); }

    // A "/" stub: every top folder starts blocked and stands for the stub; the root stays partial.
    void blockEverything()
    {
        const QString root = seed({ QStringLiteral("Alpha"), QStringLiteral("Beta/inner") }, { { QStringLiteral("f.txt"), 10 } });
        SelectiveSyncWidget w(_f.account);
        QVERIFY(load(w, root, { QStringLiteral("/") }));
        QCOMPARE(rootOf(w)->text(0), root);
        QCOMPARE(rootOf(w)->checkState(0), Qt::PartiallyChecked);
        QCOMPARE(dump(rootOf(w)), QStringList({ "Alpha=U", "Beta=U" }));
        QCOMPARE(w.oldBlackList(), QStringList({ "Alpha/", "Beta/" }));
        QCOMPARE(w.createBlackList(), QStringList({ "Alpha/", "Beta/" }));
        // Nothing but the root's own files.
        QCOMPARE(w.estimatedSize(), 10);

        rootOf(w)->setCheckState(0, Qt::Checked);
        QCOMPARE(dump(rootOf(w)), QStringList({ "Alpha=C", "Beta=C" }));
        QCOMPARE(w.createBlackList(), QStringList());

        // Unchecking the root unchecks everything below, and the root itself stays partial.
        rootOf(w)->setCheckState(0, Qt::Unchecked);
        QCOMPARE(rootOf(w)->checkState(0), Qt::PartiallyChecked);
        QCOMPARE(dump(rootOf(w)), QStringList({ "Alpha=U", "Beta=U" }));
        QCOMPARE(w.createBlackList(), QStringList({ "Alpha/", "Beta/" }));
        // The stub was replaced once, by the first listing.
        QCOMPARE(w.oldBlackList(), QStringList({ "Alpha/", "Beta/" }));
    }

    // Up and down the tree; a folder that was never listed keeps its part of the previous list.
    void cascadeAndUnlistedFolders()
    {
        const QString root = seed({ QStringLiteral("Docs/x"), QStringLiteral("Docs/y"), QStringLiteral("Docsy/z"),
            QStringLiteral("Music") });
        SelectiveSyncWidget w(_f.account);
        QVERIFY(load(w, root, { QStringLiteral("Docs/x/") }));
        QCOMPARE(dump(rootOf(w)), QStringList({ "Docs=P", "Docsy=C", "Music=C" }));
        QCOMPARE(rootOf(w)->checkState(0), Qt::PartiallyChecked);
        QCOMPARE(w.createBlackList(), QStringList({ "Docs/x/" }));
        QCOMPARE(w.estimatedSize(), -1);

        // Listed twice: the same children, nothing added twice.
        QTreeWidgetItem *docs = itemAt(w, QStringLiteral("Docs"));
        QVERIFY(expand(w, docs));
        QVERIFY(expand(w, docs));
        QCOMPARE(dump(rootOf(w)), QStringList({ "Docs=P", "Docs/x=U", "Docs/y=C", "Docsy=C", "Music=C" }));
        QCOMPARE(itemAt(w, QStringLiteral("Docs/x"))->data(0, Qt::UserRole).toString(), QStringLiteral("Docs/x"));
        QCOMPARE(itemAt(w, QStringLiteral("Docs/x"))->toolTip(0), QStringLiteral("Docs/x"));
        QCOMPARE(w.createBlackList(), QStringList({ "Docs/x/" }));
        QVERIFY(w.estimatedSize() >= 0);

        // The last unchecked child checked: its folder is checked, and so is the root.
        itemAt(w, QStringLiteral("Docs/x"))->setCheckState(0, Qt::Checked);
        QCOMPARE(dump(rootOf(w)), QStringList({ "Docs=C", "Docs/x=C", "Docs/y=C", "Docsy=C", "Music=C" }));
        QCOMPARE(rootOf(w)->checkState(0), Qt::Checked);
        QCOMPARE(w.createBlackList(), QStringList());
        // A child of a checked folder unchecked: the folder and the root are partial.
        itemAt(w, QStringLiteral("Docs/y"))->setCheckState(0, Qt::Unchecked);
        QCOMPARE(dump(rootOf(w)), QStringList({ "Docs=P", "Docs/x=C", "Docs/y=U", "Docsy=C", "Music=C" }));
        QCOMPARE(rootOf(w)->checkState(0), Qt::PartiallyChecked);
        // A folder unchecked takes its children along; checked again, it brings them back.
        itemAt(w, QStringLiteral("Docs"))->setCheckState(0, Qt::Unchecked);
        QCOMPARE(dump(rootOf(w)), QStringList({ "Docs=U", "Docs/x=U", "Docs/y=U", "Docsy=C", "Music=C" }));
        QCOMPARE(w.createBlackList(), QStringList({ "Docs/" }));
        itemAt(w, QStringLiteral("Docs"))->setCheckState(0, Qt::Checked);
        QCOMPARE(dump(rootOf(w)), QStringList({ "Docs=C", "Docs/x=C", "Docs/y=C", "Docsy=C", "Music=C" }));
    }

    // Checked folders' sizes and the root's own files; the size column sorts by bytes.
    void sizesAndSorting()
    {
        const QString root = seed({}, { { QStringLiteral("big/a.bin"), 10 * 1024 }, { QStringLiteral("small/a.bin"), 9 * 1024 },
            { QStringLiteral("top.txt"), 500 } });
        SelectiveSyncWidget w(_f.account);
        QVERIFY(load(w, root));
        QCOMPARE(rootOf(w)->checkState(0), Qt::Checked);
        QCOMPARE(w.estimatedSize(), 10 * 1024 + 9 * 1024 + 500);
        QCOMPARE(itemAt(w, QStringLiteral("big"))->text(1), Utility::octetsToString(10 * 1024));

        itemAt(w, QStringLiteral("big"))->setCheckState(0, Qt::Unchecked);
        QCOMPARE(w.estimatedSize(), 9 * 1024 + 500);
        QCOMPARE(w.createBlackList(), QStringList({ "big/" }));

        // "9 KB" sorts before "10 KB" by size, though not as text.
        QVERIFY(itemAt(w, QStringLiteral("big"))->text(1) < itemAt(w, QStringLiteral("small"))->text(1));
        treeOf(w)->sortByColumn(1, Qt::AscendingOrder);
        QCOMPARE(dump(rootOf(w)), QStringList({ "small=C", "big=U" }));
        treeOf(w)->sortByColumn(1, Qt::DescendingOrder);
        QCOMPARE(dump(rootOf(w)), QStringList({ "big=U", "small=C" }));
        treeOf(w)->sortByColumn(0, Qt::AscendingOrder);
        QCOMPARE(dump(rootOf(w)), QStringList({ "big=U", "small=C" }));

        // What a listed item shows gives way to what is set on it later, in the view as well; the same
        // value again is no change and tells nobody.
        QTreeWidgetItem *small = itemAt(w, QStringLiteral("small"));
        QSignalSpy changed(treeOf(w), &QTreeWidget::itemChanged);
        small->setCheckState(0, Qt::Checked);
        small->setText(0, QStringLiteral("small"));
        QCOMPARE(changed.size(), 0);
        small->setCheckState(0, Qt::Unchecked);
        QCOMPARE(treeOf(w)->model()->index(1, 0, treeOf(w)->model()->index(0, 0)).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        small->setCheckState(0, Qt::Checked);
        small->setData(1, Qt::UserRole, qint64(20 * 1024));
        small->setText(1, QStringLiteral("twenty"));
        small->setToolTip(0, QStringLiteral("tip"));
        small->setIcon(0, QIcon());
        QCOMPARE(treeOf(w)->model()->index(1, 1, treeOf(w)->model()->index(0, 0)).data().toString(), QStringLiteral("twenty"));
        QCOMPARE(small->toolTip(0), QStringLiteral("tip"));
        QCOMPARE(small->data(0, Qt::UserRole).toString(), QStringLiteral("small"));
        QVERIFY(small->icon(0).isNull());
        QVERIFY(!itemAt(w, QStringLiteral("big"))->icon(0).isNull());
        treeOf(w)->sortByColumn(1, Qt::AscendingOrder);
        QCOMPARE(dump(rootOf(w)), QStringList({ "big=U", "small=C" }));
    }

    // The sub-folders of an encrypted folder are never offered; the folder itself is.
    void encryptedFolders()
    {
        const QString root = seed({ QStringLiteral("Secret"), QStringLiteral("SecretTwo/inner") });
        QVERIFY(_f.server.setEncrypted(QStringLiteral("alice/%1/Secret").arg(root), true));
        QDir().mkpath(_f.server.localPath(QStringLiteral("alice/%1/Secret/inner").arg(root)));
        SelectiveSyncWidget w(_f.account);
        QVERIFY(load(w, root));
        QVERIFY(expand(w, itemAt(w, QStringLiteral("Secret"))));
        QVERIFY(expand(w, itemAt(w, QStringLiteral("SecretTwo"))));
        QCOMPARE(dump(rootOf(w)), QStringList({ "Secret=C", "SecretTwo=C", "SecretTwo/inner=C" }));
        itemAt(w, QStringLiteral("Secret"))->setCheckState(0, Qt::Unchecked);
        QCOMPARE(w.createBlackList(), QStringList({ "Secret/" }));
        itemAt(w, QStringLiteral("Secret"))->setCheckState(0, Qt::Checked);
        QCOMPARE(w.createBlackList(), QStringList());
    }

    void excludedAndHidden_data()
    {
        QTest::addColumn<bool>("ignoreHidden");
        QTest::newRow("hidden shown") << false;
        QTest::newRow("hidden ignored") << true;
    }

    // The exclude lists' names never show; on Linux a server name is hidden by its leading dot alone.
    void excludedAndHidden()
    {
        QFETCH(bool, ignoreHidden);
        const QString root = seed({ QStringLiteral("keep"), QStringLiteral("skipme"), QStringLiteral("x.tmp"),
            QStringLiteral(".hidden"), QStringLiteral("keep/skipme") });
        FolderDefinition definition;
        definition.alias = QStringLiteral("hidden%1").arg(_roots);
        definition.localPath = _local.filePath(definition.alias) + QLatin1Char('/');
        definition.targetPath = QStringLiteral("/") + root;
        definition.ignoreHiddenFiles = ignoreHidden;
        QVERIFY(QDir().mkpath(definition.localPath));
        Folder *folder = _folderMan->addFolder(_state.data(), definition);
        QVERIFY(folder);
        QCOMPARE(_folderMan->ignoreHiddenFiles(), ignoreHidden);

        SelectiveSyncWidget w(_f.account);
        QVERIFY(load(w, root));
        QVERIFY(expand(w, itemAt(w, QStringLiteral("keep"))));
        const QStringList expected = ignoreHidden ? QStringList({ "keep=C" }) : QStringList({ ".hidden=C", "keep=C" });
        QCOMPARE(dump(rootOf(w)), expected);
        _folderMan->removeFolder(folder);
    }

    void listingFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QStringList>("tree");
        const QString none = QStringLiteral("No subfolders currently on the server.");
        QTest::newRow("404") << 404 << QStringList() << none << QStringList();
        QTest::newRow("500") << 500 << QStringList() << QStringLiteral("An error occurred while loading the list of sub folders.")
                             << QStringList();
        QTest::newRow("only the folder itself") << 0 << QStringList() << none << QStringList();
        QTest::newRow("one sub-folder") << 0 << QStringList({ "only" }) << QString() << QStringList({ "only=C" });
    }

    // Without a tree the label says why; the block list is then empty and the estimate unknown.
    void listingFailures()
    {
        QFETCH(int, status);
        QFETCH(QStringList, folders);
        QFETCH(QString, label);
        QFETCH(QStringList, tree);
        const QString root = seed(folders);
        if (status)
            _f.server.addScriptedReply(scripted("PROPFIND", davRoot + root, status));
        SelectiveSyncWidget w(_f.account);
        w.resize(600, 400);
        w.show();
        QVERIFY(load(w, root, { QStringLiteral("old/") }));
        QCOMPARE(dump(rootOf(w)), tree);
        QCOMPARE(loadingOf(w)->isVisible(), !label.isEmpty());
        if (!label.isEmpty()) {
            QCOMPARE(loadingOf(w)->text(), label);
            QVERIFY(!rootOf(w));
            QCOMPARE(w.createBlackList(), QStringList());
            QCOMPARE(w.estimatedSize(), -1);
            QCOMPARE(w.oldBlackList(), QStringList({ "old/" }));
        }
    }

    void badListings_data()
    {
        QTest::addColumn<QString>("children"); // below the listed folder, "|" between entries
        QTest::addColumn<QStringList>("tree"); // empty: the listing fails
        QTest::addColumn<QString>("log");
        // Filled in by the test, for the listed folder R: one Entry per child, by its row name.
        QTest::newRow("entry outside the base path") << "outside" << QStringList() << "Invalid href";
        QTest::newRow("base path repeated inside a path") << "repeated"
            << QStringList({ "a=C", "a/remote.php=C", "a/remote.php/dav=C", "a/remote.php/dav/files=C",
                   "a/remote.php/dav/files/alice=C", "a/remote.php/dav/files/alice/R=C",
                   "a/remote.php/dav/files/alice/R/b=C", "keep=U" })
            << QString();
        QTest::newRow("sizes negative, not a number, missing") << "sizes"
            << QStringList({ "keep=U", "minus=C", "none=C", "word=C" }) << QString();
        QTest::newRow("is-encrypted true is not 1") << "encrypted"
            << QStringList({ "e=C", "e/sub=C", "keep=U" }) << QString();
        QTest::newRow("href ending in a slash") << "slash" << QStringList({ "keep=U", "slash=C" }) << QString();
        QTest::newRow("not XML") << "garbage" << QStringList() << "ERROR";
    }

    // Listings that bend the rules: the exact tree or a clear label and log; the block list is untouched.
    void badListings()
    {
        QFETCH(QString, children);
        QFETCH(QStringList, tree);
        QFETCH(QString, log);
        const QString root = seed({ QStringLiteral("keep") });
        const QString base = davRoot + root;
        for (QString &line : tree)
            line.replace(QLatin1String("/R/"), QStringLiteral("/%1/").arg(root)).replace(QLatin1String("/R="), QStringLiteral("/%1=").arg(root));
        QList<Entry> entries { { base + QLatin1Char('/'), true, QStringLiteral("100"), QStringLiteral("0") },
            { base + QStringLiteral("/keep"), true, QStringLiteral("10"), QStringLiteral("0") } };
        QByteArray body;
        if (children == QLatin1String("outside")) {
            entries.append(entry( davRoot + QStringLiteral("elsewhere/x") ));
        } else if (children == QLatin1String("repeated")) {
            entries.append(entry( base + QStringLiteral("/a") ));
            entries.append(entry( base + QStringLiteral("/a") + base + QStringLiteral("/b") ));
        } else if (children == QLatin1String("sizes")) {
            entries.append(entry( base + QStringLiteral("/minus"), true, QStringLiteral("-5") ));
            entries.append(entry( base + QStringLiteral("/word"), true, QStringLiteral("many") ));
            entries.append(entry( base + QStringLiteral("/none") ));
            entries.append(entry( base + QStringLiteral("/file.txt"), false, QStringLiteral("-7") ));
        } else if (children == QLatin1String("encrypted")) {
            entries.append(entry( base + QStringLiteral("/e"), true, {}, QStringLiteral("true") ));
            entries.append(entry( base + QStringLiteral("/e/sub") ));
        } else if (children == QLatin1String("slash")) {
            entries.append(entry( base + QStringLiteral("/slash/") ));
        }
        body = children == QLatin1String("garbage") ? QByteArray("this is not a listing") : multistatus(entries);
        ScriptedReply reply = scripted("PROPFIND", base, 0);
        reply.replaceBody = body;
        _f.server.addScriptedReply(reply);

        LogCapture capture(QStringLiteral("quillmere.sync.networkjob.lscol"));
        SelectiveSyncWidget w(_f.account);
        QVERIFY(load(w, root, { QStringLiteral("keep/") }));
        QCOMPARE(dump(rootOf(w)), tree);
        QCOMPARE(w.oldBlackList(), QStringList({ "keep/" }));
        if (tree.isEmpty()) {
            QCOMPARE(loadingOf(w)->text(), QStringLiteral("An error occurred while loading the list of sub folders."));
            QCOMPARE(w.createBlackList(), QStringList());
            QVERIFY2(capture.contains(log), qPrintable(capture.formatted().join(QLatin1Char('\n'))));
            return;
        }
        QCOMPARE(w.createBlackList(), QStringList({ "keep/" }));
        if (children == QLatin1String("sizes")) {
            for (const QString &name : { QStringLiteral("minus"), QStringLiteral("word"), QStringLiteral("none") }) {
                QVERIFY2(itemAt(w, name)->text(1).isEmpty(), qPrintable(name));
                QVERIFY(!itemAt(w, name)->data(1, Qt::UserRole).isValid());
            }
            // The root's own files never count below nothing.
            itemAt(w, QStringLiteral("minus"))->setCheckState(0, Qt::Unchecked);
            QCOMPARE(w.estimatedSize(), 0);
        }
        if (children == QLatin1String("repeated")) {
            QCOMPARE(itemAt(w, QStringLiteral("a/remote.php/dav/files/alice/%1/b").arg(root))->data(0, Qt::UserRole).toString(),
                QStringLiteral("a/remote.php/dav/files/alice/%1/b").arg(root));
        }
    }

    // Names as the server has them: entities, decomposed accents and a percent sign stay text and list
    // below; markup characters are names no sync folder can hold, so the exclude rules leave them out.
    void namesStayText()
    {
        const QString nfd = QStringLiteral("Cafe\u0301");
        const QString entity = QStringLiteral("R&amp;D");
        const QString percent = QStringLiteral("a%2Fb");
        const QString root = seed({ QStringLiteral("<b>bold</b>"), QStringLiteral("<i>"), entity, nfd, percent + QStringLiteral("/inner") });
        SelectiveSyncWidget w(_f.account);
        QVERIFY(load(w, root));
        QVERIFY(expand(w, itemAt(w, percent)));
        QCOMPARE(sorted(dump(rootOf(w))), sorted({ entity + "=C", nfd + "=C", percent + "=C", percent + "/inner=C" }));
        QVERIFY(itemAt(w, nfd)->text(0).normalized(QString::NormalizationForm_D) == itemAt(w, nfd)->text(0));
        QTreeWidgetItem *rd = itemAt(w, entity);
        QCOMPARE(rd->data(0, Qt::UserRole).toString(), entity);
        QCOMPARE(rd->toolTip(0), entity);
        itemAt(w, percent + QStringLiteral("/inner"))->setCheckState(0, Qt::Unchecked);
        rd->setCheckState(0, Qt::Unchecked);
        QCOMPARE(sorted(w.createBlackList()), sorted({ entity + "/", percent + "/inner/" }));
    }

    // The dialog: loading, the tree, an error; it forwards the widget's results and writes nothing.
    void dialog()
    {
        const QString root = seed({ QStringLiteral("Photos/2024"), QStringLiteral("Documents"), QStringLiteral("Music") },
            { { QStringLiteral("Documents/cv.pdf"), 120000 }, { QStringLiteral("Photos/2024/a.jpg"), 2400000 } });
        // A slow answer, to see the loading state.
        ScriptedReply slow = scripted("PROPFIND", davRoot + root, 0);
        slow.delayMs = 1500;
        _f.server.addScriptedReply(slow);
        std::unique_ptr<SelectiveSyncDialog> opened;
        QVERIFY(listing([&] {
            opened = std::make_unique<SelectiveSyncDialog>(_f.account, root, QStringList({ "Music/" }));
            opened->show();
            QVERIFY(QTest::qWaitForWindowExposed(opened.get()));
            QCOMPARE(loadingOf(*opened->selectiveSyncWidget())->text(), QStringLiteral("Loading …"));
            TestHelpers::saveScreenshot(*opened, QStringLiteral("settings/selectivesync-loading"));
        }));
        SelectiveSyncDialog &dialog = *opened;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Choose What to Sync"));
        QVERIFY(expand(*dialog.selectiveSyncWidget(), itemAt(*dialog.selectiveSyncWidget(), QStringLiteral("Photos"))));
        TestHelpers::saveScreenshot(dialog, QStringLiteral("settings/selectivesync-tree"));
        QCOMPARE(dialog.createBlackList(), QStringList({ "Music/" }));
        QCOMPARE(dialog.oldBlackList(), QStringList({ "Music/" }));
        QCOMPARE(dialog.estimatedSize(), 120000 + 2400000);
        dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));

        _f.server.addScriptedReply(scripted("PROPFIND", davRoot + root, 500));
        std::unique_ptr<SelectiveSyncDialog> failing;
        QVERIFY(listing([&] { failing = std::make_unique<SelectiveSyncDialog>(_f.account, QStringLiteral("/") + root, QStringList()); }));
        SelectiveSyncDialog &failed = *failing;
        failed.show();
        QVERIFY(QTest::qWaitForWindowExposed(&failed));
        TestHelpers::saveScreenshot(failed, QStringLiteral("settings/selectivesync-error"));
        failed.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
        QCOMPARE(failed.result(), int(QDialog::Rejected));
    }
};

QTEST_MAIN(TestSelectiveSync)
#include "tst_selectivesync.moc"
