// The pattern table and its file format, and the global ignore-list editor; the bytes written are read back.
#include "settings/ignorelisteditor.h"
#include "settings/ignorelisttablewidget.h"

#include "account.h"
#include "accountmanager.h"
#include "askhook.h"
#include "configfile.h"
#include "folders/folderman.h"
#include "screenshot.h"
#include "serverfixture.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "testfiles.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QStyleFactory>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

using namespace TWC;

namespace {

// The one-colour constructor derives the other roles from this button colour; the calls below then
// fix the roles that must keep their contrast, with white text on a dark base. The palette is set
// on the editor alone, so the application stays light.
QPalette darkPalette()
{
    QPalette p(QColor(0x20, 0x22, 0x25));
    p.setColor(QPalette::Base, QColor(0x2b, 0x2d, 0x30));
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::ButtonText, Qt::white);
    return p;
}

// The table's rows: the pattern, "]" in front when deletion is allowed, "(ro)" behind a read-only row.
QStringList rows(const IgnoreListTableWidget &widget)
{
    // Uses the file's own notation for deletable rows, so the expected lists can be read against
    // file lines: a checked row "y" becomes "]y" and a built-in row becomes "._sync_*.db*(ro)".
    // Column 0 holds the pattern and column 1 the check box for deletion.
    QStringList list;
    const QTableWidget *table = widget.tableWidget();
    for (int r = 0; r < table->rowCount(); ++r) {
        QString row = table->item(r, 0)->text();
        if (table->item(r, 1)->checkState() == Qt::Checked)
            row.prepend(']');
        // A cleared ItemIsEnabled flag is the sign by which the test tells a read-only row from an
        // editable one.
        if (!(table->item(r, 0)->flags() & Qt::ItemIsEnabled))
            row.append("(ro)");
        list.append(row);
    }
    return list;
}

// The name is the object name of the button. Callers use the result without a null check, so a
// button renamed in the widget has to be renamed here too.
QPushButton *button(QWidget &w, const char *name)
{
    return w.findChild<QPushButton *>(QLatin1String(name));
}

} // namespace

// Drives the pattern table alone on files in a temporary folder, then the editor together with
// folders of a connected account. Dialogs are answered through AskHook: init() installs a handler
// that accepts them and records them in _asked, and a test may replace it. The folder manager, the
// server and the temporary directories live for the whole run, so cleanup() takes away the
// folders, the accounts and the user's list after each test.
class TestIgnoreList : public QObject {
    Q_OBJECT

    ServerFixture<> _f;
    QTemporaryDir _confDir;
    // Holds the pattern files. Names such as "in.lst" and "out.lst" are used again by each data
    // row and simply overwritten.
    QTemporaryDir _dir;
    QTemporaryDir _local;
    FolderMan *_folderMan = nullptr;
    // One entry per dialog answered by answerOk(): the title, and for a message box "title|text".
    // An empty list therefore proves that no dialog came up.
    QStringList _asked;

    // The first call in a test makes the account and later calls reuse it, so two folders share
    // one account. Returns null when the account does not connect within 15 seconds or the local
    // folder cannot be made; callers verify the result before use.
    Folder *addFolder(const QString &name)
    {
        AccountState *state = AccountManager::instance()->accounts().isEmpty()
            ? AccountManager::instance()->addAccount(makeAccount(_f.server.url(), new KnownCredentials(ServerFixture<>::user, ServerFixture<>::password)))
            : AccountManager::instance()->accounts().first().data();
        // Connected, so that a scheduled folder is queued; syncing is off, so that it stays there.
        if (!waitUntil([state] { return state->isConnected(); }, 15000))
            return nullptr;
        FolderDefinition definition;
        definition.alias = name;
        // The name serves both sides: "one" becomes "one/" below _local and "/one" on the server.
        // The local folder is created before the definition is handed over.
        definition.localPath = _local.filePath(name) + QLatin1Char('/');
        definition.targetPath = QStringLiteral("/") + name;
        if (!QDir().mkpath(definition.localPath))
            return nullptr;
        return _folderMan->addFolder(state, definition);
    }

    void answerOk()
    {
        // The cast yields null for a dialog that is not a message box, in which case only the
        // title is recorded. The result is converted to int because that is what the hook returns
        // as the dialog's outcome.
        AskHook::setHandler([this](QDialog &d) {
            auto *box = qobject_cast<QMessageBox *>(&d);
            _asked.append(d.windowTitle() + (box ? QLatin1Char('|') + box->text() : QString()));
            return int(QMessageBox::Ok);
        });
    }

private slots:
    void initTestCase()
    {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        // Set before the folder manager is made, so that settings used from here on come from the
        // temporary directory.
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        QVERIFY(_f.start());
        _folderMan = new FolderMan(this);
        _folderMan->setSyncEnabled(false);
    }

    void init() { answerOk(); }

    void cleanup()
    {
        // The handler is dropped first, so no recording happens during the teardown. Folders go
        // before the accounts they were added with.
        AskHook::setHandler({});
        ConfigFile::setExcludeFileFromSystemForTests({});
        _folderMan->unloadAndDeleteAllFolders();
        for (const AccountStatePtr &state : AccountManager::instance()->accounts())
            AccountManager::instance()->deleteAccount(state.data());
        // Without this the next test would find the patterns saved by editor(). When no list was
        // written, the removal fails and the result is ignored.
        QFile::remove(ConfigFile().excludeFile(ConfigFile::UserScope));
        _asked.clear();
    }

    // "file" is what is read, "shown" is the outcome of rows(), and "written" is what the table
    // saves. The last differs from the first wherever reading drops or normalises something.
    void patternFile_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QByteArray>("written");
        const QByteArray longLine(1 << 20, 'p');
        QTest::newRow("plain") << QByteArray("a\n*.tmp\n") << QStringList { "a", "*.tmp" } << QByteArray("a\n*.tmp\n");
        QTest::newRow("comments and empty lines") << QByteArray("# c\n\na\n#b\n") << QStringList { "a" } << QByteArray("a\n");
        // The backslash stays visible in the table and is not doubled on writing, so an escaped
        // line survives the round trip unchanged.
        QTest::newRow("escaped hash") << QByteArray("\\#x\n") << QStringList { "\\#x" } << QByteArray("\\#x\n");
        QTest::newRow("allow deletion") << QByteArray("]y\n") << QStringList { "]y" } << QByteArray("]y\n");
        QTest::newRow("marker line dropped") << QByteArray("a\n\\#*#\nb\n") << QStringList { "a", "b" } << QByteArray("a\nb\n");
        QTest::newRow("no final newline") << QByteArray("a\nlast") << QStringList { "a", "last" } << QByteArray("a\nlast\n");
        // The carriage returns are stripped before the line is used, otherwise they would become
        // part of the pattern. Writing ends lines with a plain newline.
        QTest::newRow("CRLF") << QByteArray("a\r\n]b\r\n") << QStringList { "a", "]b" } << QByteArray("a\n]b\n");
        QTest::newRow("several CR") << QByteArray("a\r\r\n") << QStringList { "a" } << QByteArray("a\n");
        QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9\n") << QStringList { QStringLiteral("café") } << QByteArray("caf\xc3\xa9\n");
        // The literal is split after \xff because a hex escape takes as many hex digits as follow,
        // and "b" is one. The byte turns into U+FFFD, which is saved as the three bytes ef bf bd.
        QTest::newRow("invalid UTF-8 replaced") << QByteArray("a\xff" "b\n") << QStringList { QStringLiteral("a\uFFFDb") } << QByteArray("a\xef\xbf\xbd" "b\n");
        // The explicit lengths are needed because a C string ends at the NUL: without them both
        // the input and the expected row would shrink to "a".
        QTest::newRow("NUL byte") << QByteArray("a\0b\n", 4) << QStringList { QString::fromUtf8("a\0b", 3) } << QByteArray("a\0b\n", 4);
        QTest::newRow("1 MB line") << longLine + '\n' << QStringList { QString::fromLatin1(longLine) } << longLine + '\n';
        QTest::newRow("empty file") << QByteArray() << QStringList() << QByteArray();
    }

    // Reads, compares the rows, writes, compares the bytes, and reads the result again. The second
    // read shows that normalising loses no pattern: "a\r\n]b\r\n" gives the rows "a" and "]b", is
    // saved as "a\n]b\n" and yields the same two rows.
    void patternFile()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, shown);
        QFETCH(QByteArray, written);
        const QString in = _dir.filePath("in.lst");
        const QString out = _dir.filePath("out.lst");
        QVERIFY(TestFiles::writeFile(in, file));
        IgnoreListTableWidget widget;
        widget.readPatternFile(in);
        QCOMPARE(rows(widget), shown);
        widget.slotWriteIgnoreFile(out);
        QVERIFY(_asked.isEmpty());
        QCOMPARE(TestFiles::readFile(out), written);
        IgnoreListTableWidget again;
        again.readPatternFile(out);
        QCOMPARE(rows(again), shown);
    }

    // An absent file counts as an empty list and raises no warning.
    void missingFileIsEmpty()
    {
        IgnoreListTableWidget widget;
        widget.readPatternFile(_dir.filePath("missing.lst"));
        QCOMPARE(widget.tableWidget()->rowCount(), 0);
        QVERIFY(_asked.isEmpty());
    }

    // A pattern added with "Add" that starts with "#" is written escaped and reads back with the "\".
    void addedPatternIsEscaped()
    {
        // Replaces the handler from init() for this test. A wrong title or label rejects the
        // dialog, which leaves the table empty and makes the row comparison below fail.
        AskHook::setHandler([](QDialog &d) {
            auto &input = static_cast<QInputDialog &>(d);
            if (input.windowTitle() != QLatin1String("Add Ignore Pattern") || input.labelText() != QLatin1String("Add a new ignore pattern:"))
                return int(QDialog::Rejected);
            input.setTextValue(QStringLiteral("#x"));
            return int(QDialog::Accepted);
        });
        IgnoreListTableWidget widget;
        button(widget, "addPushButton")->click();
        // The table still shows the text as typed; the escape is added on writing. Unescaped, the
        // line "#x" would be read back as a comment and the pattern lost.
        QCOMPARE(rows(widget), QStringList { "#x" });
        widget.slotWriteIgnoreFile(_dir.filePath("added.lst"));
        QCOMPARE(TestFiles::readFile(_dir.filePath("added.lst")), QByteArray("\\#x\n"));
        IgnoreListTableWidget again;
        again.readPatternFile(_dir.filePath("added.lst"));
        QCOMPARE(rows(again), QStringList { "\\#x" });

        // An empty answer adds nothing.
        AskHook::setHandler([](QDialog &) { return int(QDialog::Accepted); });
        // The handler accepts without setting a text, so the count stays at the one row added
        // above.
        button(widget, "addPushButton")->click();
        QCOMPARE(widget.tableWidget()->rowCount(), 1);
    }

    // Removing needs a current row, so the button is disabled until a cell is chosen. "Remove all"
    // depends on the number of rows: after the first removal 5 - 1 = 4 rows keep it enabled, after
    // the second the remaining 3 disable it. The editor's table has three built-in rows as well.
    void removeButtons()
    {
        IgnoreListTableWidget widget;
        for (const char *p : { "a", "b", "c", "d", "e" })
            widget.addPatternRow(QString::fromLatin1(p));
        QVERIFY(!button(widget, "removePushButton")->isEnabled());
        widget.tableWidget()->setCurrentCell(0, 0);
        QVERIFY(button(widget, "removePushButton")->isEnabled());
        button(widget, "removePushButton")->click();
        QVERIFY(button(widget, "removeAllPushButton")->isEnabled());
        widget.tableWidget()->setCurrentCell(0, 0);
        button(widget, "removePushButton")->click();
        QCOMPARE(widget.tableWidget()->rowCount(), 3);
        QVERIFY(!button(widget, "removeAllPushButton")->isEnabled());
    }

    // A target that cannot be written: the warning, the old list intact, and every folder still re-listed and queued.
    void unwritableTarget_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("read-only folder") << "readonly";
        QTest::newRow("disk full half-way") << "full";
    }

    void unwritableTarget()
    {
        QFETCH(QString, how);
        // Root is not bound by directory permissions, so the write would succeed and the warning
        // never appear.
        if (how == "readonly" && geteuid() == 0)
            QSKIP("root writes into read-only folders; vtest runs this as the test user");
        Folder *one = addFolder("one");
        Folder *two = addFolder("two");
        QVERIFY(one && two);
        // Gives each journal a directory record with a known etag, so that the change made by the
        // failed write can be seen afterwards.
        for (Folder *folder : { one, two }) {
            SyncJournalFileRecord dir;
            dir._path = "sub";
            dir._type = ItemTypeDirectory;
            dir._etag = "etag-1";
            dir._fileId = "1";
            dir._remotePerm = RemotePermissions::fromDbValue("RDNVCK");
            QVERIFY(folder->journalDb().setFileRecord(dir));
        }
        QTemporaryDir target;
        const QString file = target.filePath("list.lst");
        QVERIFY(TestFiles::writeFile(file, "keep\n"));

        IgnoreListTableWidget widget;
        widget.addPatternRow(QStringLiteral("new"));
        rlimit old {};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        if (how == "readonly") {
            // Taking write permission from the directory, not from the file, stops new entries
            // from being created or renamed in it. It is given back right after the write so that
            // the temporary directory can be removed.
            QVERIFY(QFile::setPermissions(target.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
            widget.slotWriteIgnoreFile(file);
            QFile::setPermissions(target.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        } else {
            // Room for the journals, not for the list.
            widget.addPatternRow(QString(8 << 20, QLatin1Char('p')));
            // Writing past the size limit raises SIGXFSZ, which ends the process by default. Once
            // ignored, the write returns an error that the widget can report.
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit small = old;
            // The limit is 4 << 20 = 4194304 bytes and the pattern above has 8 << 20 = 8388608
            // characters, so the write breaks off part way. Lowering just the soft limit allows it
            // to be raised again without privileges.
            small.rlim_cur = 4 << 20;
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
            widget.slotWriteIgnoreFile(file);
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &old), 0);
        }
        QCOMPARE(_asked, QStringList { "Could not open file|Cannot write changes to \"" + file + "\"." });
        QCOMPARE(TestFiles::readFile(file), QByteArray("keep\n"));
        // Hidden files are listed too, so a temporary file left behind by the failed write would
        // show up here.
        QCOMPARE(QDir(target.path()).entryList(QDir::Files | QDir::Hidden), QStringList { "list.lst" });
        for (Folder *folder : { one, two }) {
            SyncJournalFileRecord dir;
            QVERIFY(folder->journalDb().getFileRecord(QByteArray("sub"), &dir));
            // The stored "etag-1" has been replaced by a value that matches no server etag, which
            // is what makes the directory be listed again.
            QCOMPARE(dir._etag, QByteArray("_invalid_"));
            QVERIFY(_folderMan->scheduleQueue().contains(folder));
        }
    }

    // The editor: built-in rows read-only, never written, gone with "Remove all"; Restore Defaults then OK writes
    // the system list; the hidden-files switch reaches every folder.
    void editor()
    {
        const QString system = _dir.filePath("system.lst");
        QVERIFY(TestFiles::writeFile(system, "sys-a\n]sys-b\n"));
        ConfigFile::setExcludeFileFromSystemForTests(system);
        const QString user = ConfigFile().excludeFile(ConfigFile::UserScope);
        // Written before the editor is made, because the editor fills its table from this file.
        QVERIFY(TestFiles::writeFile(user, "mine\n"));
        Folder *one = addFolder("one");
        Folder *two = addFolder("two");
        QVERIFY(one && two);
        // The check box has the opposite sense of this setting: ignoring hidden files shows as
        // unticked, and ticking it must turn the setting off in both folders.
        _folderMan->setIgnoreHiddenFiles(true);

        {
            IgnoreListEditor editor;
            auto *table = editor.findChild<IgnoreListTableWidget *>(QStringLiteral("ignoreTableWidget"));
            // The built-in rows come first, then the user's own list. The patterns of the system
            // file do not appear while the user has a list.
            QCOMPARE(rows(*table), QStringList({ ".trelm_journal.db*(ro)", "._sync_*.db*(ro)", ".sync_*.db*(ro)", "mine" }));
            QCOMPARE(table->tableWidget()->item(0, 0)->toolTip(),
                QStringLiteral("This entry is provided by the system at \"%1\" and cannot be modified in this view.").arg(system));
            auto *hidden = editor.findChild<QCheckBox *>(QStringLiteral("syncHiddenFilesCheckBox"));
            QVERIFY(!hidden->isChecked());
            editor.resize(555, 609);
            TestHelpers::saveScreenshot(editor, QStringLiteral("settings/ignore-editor-light"));
            editor.setPalette(darkPalette());
            TestHelpers::saveScreenshot(editor, QStringLiteral("settings/ignore-editor-dark"));

            // A read-only row cannot be removed.
            table->tableWidget()->setCurrentCell(1, 0);
            QVERIFY(!button(*table, "removePushButton")->isEnabled());
            hidden->setChecked(true);
            editor.accept();
        }
        // Accepting saved the table, yet the three built-in rows did not reach the file.
        QCOMPARE(TestFiles::readFile(user), QByteArray("mine\n"));
        QVERIFY(!one->ignoreHiddenFiles() && !two->ignoreHiddenFiles());

        {
            IgnoreListEditor editor;
            auto *table = editor.findChild<IgnoreListTableWidget *>(QStringLiteral("ignoreTableWidget"));
            // Unlike the single remove button, this one also takes the read-only rows away.
            button(*table, "removeAllPushButton")->click();
            QCOMPARE(table->tableWidget()->rowCount(), 0);
            auto *box = editor.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
            box->button(QDialogButtonBox::RestoreDefaults)->click();
            QCOMPARE(rows(*table), QStringList({ ".trelm_journal.db*(ro)", "._sync_*.db*(ro)", ".sync_*.db*(ro)", "sys-a", "]sys-b" }));
            // Restoring changes the table and leaves the file alone until OK is clicked.
            QCOMPARE(TestFiles::readFile(user), QByteArray("mine\n"));
            box->button(QDialogButtonBox::Ok)->click();
        }
        QCOMPARE(TestFiles::readFile(user), QByteArray("sys-a\n]sys-b\n"));

        {
            // Cancel discards.
            IgnoreListEditor editor;
            auto *table = editor.findChild<IgnoreListTableWidget *>(QStringLiteral("ignoreTableWidget"));
            button(*table, "removeAllPushButton")->click();
            editor.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Cancel)->click();
        }
        // The table had been emptied before Cancel, so an unchanged file shows that nothing was
        // saved.
        QCOMPARE(TestFiles::readFile(user), QByteArray("sys-a\n]sys-b\n"));
        QVERIFY(_asked.isEmpty());
    }
};

QTEST_MAIN(TestIgnoreList)
#include "tst_ignorelist.moc"
