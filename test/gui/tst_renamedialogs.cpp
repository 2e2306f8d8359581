// The case-clash and invalid-name dialogs against the test server: the permission check, the
// typed name, the server's MOVE or the local rename, and what hostile answers do.
#include "conflictfixture.h"

#include "account.h"
#include "screenshot.h"
#include "serverhelpers.h"
#include "tray/caseclashfilenamedialog.h"
#include "tray/invalidfilenamedialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace TWC;

namespace {

// The local name of the server's version in a clash: a suffix between base name and extension
// keeps it apart from both notes.txt and Notes.txt. The tests prepend the folder, and "sub/" where
// the file lies there.
const QString tagged = QStringLiteral("notes (case clash from server).txt");

// Null when the box holds no such standard button. The tests rely on that to ask whether No is
// present, so check the result for No before using it. The dialog itself must have a child named
// buttonBox.
QPushButton *button(QDialog &dialog, QDialogButtonBox::StandardButton which)
{
    return dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(which);
}

// Reads the label's text whether or not the label is visible, so an empty string means "no
// message".
QString errorText(QDialog &dialog)
{
    return dialog.findChild<QLabel *>(QStringLiteral("errorLabel"))->text();
}

QLineEdit *nameField(QDialog &dialog)
{
    return dialog.findChild<QLineEdit *>(QStringLiteral("filenameLineEdit"));
}

// The permission check is over: renaming was allowed, or a reason was given.
bool settled(QDialog &dialog)
{
    // Three ends count: an enabled name field, a No button, or a message other than the interim
    // one. "Checking rename permissions …" keeps the wait going, while "Failed to fetch
    // permissions with error 500" ends it. The conditions are read again on each poll, because the
    // answer arrives through the event loop.
    return waitUntil([&] { return nameField(dialog)->isEnabled() || button(dialog, QDialogButtonBox::No)
                               || (!errorText(dialog).isEmpty() && !errorText(dialog).startsWith(QLatin1String("Checking"))); },
        10000);
}

} // namespace

// Qt Test runs initTestCase() once and init() before each data row, so the rows share one server,
// one account and two synced folders, and init() has to undo what a row left behind. A slot ending
// in _data supplies the rows for the slot of the same name without the suffix.
class TestRenameDialogs : public QObject {
    Q_OBJECT

    ConflictFixture _fx;

    // The fixture's f.server wraps the TestServer and also holds the account and a writeFile() of
    // its own. Scripted replies, permissions and local paths go through this inner object.
    TestServer &server() { return _fx.f.server.server; }
    QString serverFile(const QString &itemPath) { return server().localPath(itemPath); }

    // A clash in Docs/sub (or Sync/sub): Notes.txt here, the server's notes.txt under its tagged name.
    std::unique_ptr<CaseClashFilenameDialog> caseClashDialog(Folder *folder, const QString &serverFolder)
    {
        // The order of the operands matters: || stops at the first failure, and the server's
        // notes.txt has to exist before the last operand reads its modification time. A failed
        // step gives a null dialog, which callers must check.
        if (!TestFiles::writeFile(folder->path() + QStringLiteral("sub/Notes.txt"), "local")
            || !TestFiles::writeFile(folder->path() + QStringLiteral("sub/") + tagged, "server")
            || !_fx.f.server.writeFile(serverFolder + QStringLiteral("sub/notes.txt"), "server")
            // As a sync run writes it: the server's time, so that the solver sees it unchanged.
            || !TestFiles::setModificationTime(folder->path() + QStringLiteral("sub/") + tagged,
                QFileInfo(serverFile(serverFolder + QStringLiteral("sub/notes.txt"))).lastModified()))
            return {};
        // The record is keyed by the tagged copy's path relative to the folder, without a leading
        // slash. caseClashRename() looks it up by the same path afterwards and expects it to be
        // gone.
        ConflictRecord record;
        record.path = "sub/" + tagged.toUtf8();
        record.basePath = "sub/notes.txt";
        record.baseFileId = "1";
        folder->journalDb().setCaseConflictRecord(record);
        // The first path is the name the server's file should have had, and this helper creates no
        // local file there. The second is the tagged copy that stands in for it on disk. The
        // caller owns the dialog.
        return std::make_unique<CaseClashFilenameDialog>(_fx.f.server.account, folder,
            folder->path() + QStringLiteral("sub/notes.txt"), folder->path() + QStringLiteral("sub/") + tagged);
    }

    // Creates the file locally and nothing on the server, so a test that needs a server copy
    // writes it first. The name is relative to the Docs folder and may contain a subfolder, as in
    // "sub/notes.txt". Null means the local file could not be written.
    std::unique_ptr<InvalidFilenameDialog> invalidDialog(const QString &name, InvalidFilenameDialog::FileOrigin origin,
        InvalidFilenameDialog::InvalidOn on = InvalidFilenameDialog::InvalidOn::InvalidOnSystem)
    {
        if (!TestFiles::writeFile(_fx.docs->path() + name, "content"))
            return {};
        return std::make_unique<InvalidFilenameDialog>(_fx.f.server.account, _fx.docs, _fx.docs->path() + name, origin, on);
    }

private slots:
    // When this check fails, Qt Test skips the test functions, so the others may take a started
    // fixture for granted.
    void initTestCase() { QVERIFY(_fx.start()); }

    void init()
    {
        // Lists just the top level of each folder, since removeRecursively() takes care of what
        // lies below. The Hidden flag brings up dot files too, which is why entries starting with
        // ".sync_" have to be spared by name.
        for (const QString &dir : { QStringLiteral("Sync"), QStringLiteral("Docs") }) {
            QDirIterator it(_fx.path(dir), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
            while (it.hasNext()) {
                const QFileInfo info(it.next());
                if (!info.fileName().startsWith(QLatin1String(".sync_")))
                    info.isDir() ? void(QDir(info.filePath()).removeRecursively()) : void(QFile::remove(info.filePath()));
            }
        }
        // The whole user directory goes, not just Docs, because the "below the root" row of
        // caseClashRename() writes to alice/sub. Docs is then created again, as the Docs folder's
        // tests write below it.
        QDir(serverFile(QStringLiteral("alice"))).removeRecursively();
        QVERIFY(QDir().mkpath(serverFile(QStringLiteral("alice/Docs"))));
        // A row that fails early can leave a scripted reply unused, and the next row's request for
        // the same path would then get it.
        server().clearScriptedReplies();
        // invalidNameExplanation() puts forbidden names into the shared account's capabilities.
        // Without this reset they would still apply to the rows that follow.
        _fx.f.server.account->setCapabilities(TestServer::defaultCapabilities().toVariantMap());
    }

    // The server's answer on the clashing file's permissions.
    void caseClashPermissions_data()
    {
        QTest::addColumn<QByteArray>("letters");
        // Status 0 means that nothing is scripted and the test server answers by itself, with the
        // row's letters. Another value is the status of a scripted answer with the row's body.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("text");
        const QString denied = QStringLiteral("You don't have the permission to rename this file. Please ask the author of the file to rename it.");
        QTest::newRow("RGDNVW") << QByteArray("RGDNVW") << 0 << QByteArray() << true << QString();
        // A file the server does not have counts as renamable: 404 gives no error text and an
        // enabled field.
        QTest::newRow("not on the server") << QByteArray() << 404 << QByteArray() << true << QString();
        // Differs from the allowed "RGDNVW" just by the missing N and V, so D and W together are
        // not enough for a rename.
        QTest::newRow("RGDW") << QByteArray("RGDW") << 0 << QByteArray() << false << denied;
        QTest::newRow("no letters") << QByteArray("") << 0 << QByteArray() << false << denied;
        QTest::newRow("ZZZ") << QByteArray("ZZZ") << 0 << QByteArray() << false << denied;
        QTest::newRow("500") << QByteArray() << 500 << QByteArray() << false << QStringLiteral("Failed to fetch permissions with error 500");
        // 207 is the success status of a PROPFIND, but this XML breaks off inside the response
        // element. It has to count as a failed check and not as a file without permissions, so the
        // text names error 207.
        QTest::newRow("bad XML") << QByteArray() << 207 << QByteArray("<d:multistatus xmlns:d=\"DAV:\"><d:response>")
                                 << false << QStringLiteral("Failed to fetch permissions with error 207");
    }
    void caseClashPermissions()
    {
        QFETCH(QByteArray, letters);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, allowed);
        QFETCH(QString, text);
        // Queued before the dialog is built, because the permission check belongs to opening the
        // dialog and the scripted answer must be waiting for it.
        if (status)
            server().addScriptedReply(scripted("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/Docs/sub/notes.txt"), status, body));
        auto dialog = caseClashDialog(_fx.docs, QStringLiteral("alice/Docs/"));
        QVERIFY(dialog);
        // Has to follow caseClashDialog(), which writes the server's file, and come before
        // settled(), which lets the answer in.
        if (!status || status == 207)
            QVERIFY(server().setPermissions(QStringLiteral("alice/Docs/sub/notes.txt"), letters));
        // Until the answer is in, the field stays disabled, so nobody can type a name for a rename
        // that may be refused.
        QVERIFY(!nameField(*dialog)->isEnabled());
        QVERIFY(settled(*dialog));
        QCOMPARE(nameField(*dialog)->isEnabled(), allowed);
        // Here OK is enabled as soon as renaming is allowed, unlike in the invalid-name dialog,
        // where invalidNamePermissions() expects it disabled until a new name is typed.
        QCOMPARE(button(*dialog, QDialogButtonBox::Ok)->isEnabled(), allowed);
        // The No button appears exactly when renaming is not allowed, which is why settled() can
        // take it as a sign of a finished check.
        QCOMPARE(button(*dialog, QDialogButtonBox::No) != nullptr, !allowed);
        QCOMPARE(errorText(*dialog), text);
        QCOMPARE(button(*dialog, QDialogButtonBox::Ok)->text(), QStringLiteral("Rename file"));
        // The two groups: the existing file of the same folder, the tagged copy under the clashing name.
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("localVersionFilename"))->text(), QStringLiteral("Notes.txt"));
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("remoteVersionFilename"))->text(), QStringLiteral("notes.txt"));
        // The tagged copy holds "server", 6 bytes. The existing file holds "local", 5 bytes, so
        // mixing up the two groups would show here.
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("remoteVersionSize"))->text(), QStringLiteral("6 bytes"));
        // The text begins with the name of the running system, so it is asked for at run time
        // instead of being written out.
        QVERIFY(dialog->findChild<QLabel *>(QStringLiteral("explanationLabel"))->text().startsWith(QSysInfo::prettyProductName()));
        // currentDataTag() returns a char pointer. With a QByteArray on the other side the texts
        // are compared, where two plain literals would compare addresses.
        if (QTest::currentDataTag() == QByteArrayLiteral("RGDNVW") || QTest::currentDataTag() == QByteArrayLiteral("RGDW"))
            TestHelpers::saveLightAndDarkScreenshots(*dialog, QStringLiteral("rename/case-clash-%1").arg(allowed ? "start" : "denied"));
    }

    // A same-named file further down is no clash.
    void caseClashLooksInTheFilesFolderOnly()
    {
        QVERIFY(TestFiles::writeFile(_fx.docs->path() + QStringLiteral("deeper/Notes.txt"), "deeper"));
        QVERIFY(TestFiles::writeFile(_fx.docs->path() + QStringLiteral("notes.txt"), "clashing"));
        // Neither the tagged copy nor a server file exists here. The test just needs an object on
        // which to call the search, so it does not wait for the permission check.
        CaseClashFilenameDialog dialog(_fx.f.server.account, _fx.docs, _fx.docs->path() + QStringLiteral("notes.txt"),
            _fx.docs->path() + tagged);
        // The file notes.txt exists itself but must not be reported as its own clash, and
        // deeper/Notes.txt lies in another folder, so the result is empty.
        QCOMPARE(dialog.caseClashConflictFile(_fx.docs->path() + QStringLiteral("notes.txt")), QString());
        // The second call has to find a file created after the dialog was, so the search must read
        // the folder on each call. Having notes.txt and NOTES.txt side by side takes a
        // case-sensitive file system.
        QVERIFY(TestFiles::writeFile(_fx.docs->path() + QStringLiteral("NOTES.txt"), "here"));
        QCOMPARE(dialog.caseClashConflictFile(_fx.docs->path() + QStringLiteral("notes.txt")), _fx.docs->path() + QStringLiteral("NOTES.txt"));
    }

    // The two folders map to different places on the server. The signal reports the path from the
    // user's root, not from the synced folder: sub/x.txt becomes /Docs/sub/x.txt in one and
    // /sub/x.txt in the other.
    void caseClashRename_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("serverFolder");
        QTest::addColumn<QString>("renamed");
        QTest::newRow("below /Docs") << QStringLiteral("docs") << QStringLiteral("alice/Docs/") << QStringLiteral("/Docs/sub/x.txt");
        QTest::newRow("below the root") << QStringLiteral("sync") << QStringLiteral("alice/") << QStringLiteral("/sub/x.txt");
    }
    // The server renames; the tagged copy and its record go, the existing file stays.
    void caseClashRename()
    {
        QFETCH(QString, folder);
        QFETCH(QString, serverFolder);
        QFETCH(QString, renamed);
        Folder *f = folder == QLatin1String("docs") ? _fx.docs : _fx.sync;
        auto dialog = caseClashDialog(f, serverFolder);
        QVERIFY(dialog);
        QVERIFY(settled(*dialog));
        // Both spies are set up before the click, as a spy does not see signals sent before it
        // existed.
        QSignalSpy renames(dialog.get(), &CaseClashFilenameDialog::successfulRename);
        QSignalSpy accepted(dialog.get(), &QDialog::accepted);
        // A leading space brings a warning but does not block OK. The file is expected on the
        // server as "x.txt", so the space has to be trimmed before the MOVE is sent.
        nameField(*dialog)->setText(QStringLiteral(" x.txt"));
        QCOMPARE(errorText(*dialog), QStringLiteral("Filename contains leading spaces."));
        QVERIFY(button(*dialog, QDialogButtonBox::Ok)->isEnabled());
        TestHelpers::saveLightAndDarkScreenshots(*dialog, QStringLiteral("rename/case-clash-filled"));
        button(*dialog, QDialogButtonBox::Ok)->click();
        // wait() counts just the signals that arrive after it is called. The test therefore relies
        // on the dialog accepting later, when the server has answered, and not inside click().
        QVERIFY(accepted.wait(10000));
        QCOMPARE(renames.size(), 1);
        QCOMPARE(renames.at(0).at(0).toString(), renamed);
        // The content tells the versions apart: "server" shows that the server's file was renamed,
        // while "local" would mean that the existing file had been sent in its place.
        QCOMPARE(TestFiles::readFile(serverFile(serverFolder + QStringLiteral("sub/x.txt"))), QByteArray("server"));
        QVERIFY(!QFileInfo::exists(serverFile(serverFolder + QStringLiteral("sub/notes.txt"))));
        QVERIFY(!QFileInfo::exists(f->path() + QStringLiteral("sub/") + tagged));
        QVERIFY(!f->journalDb().caseConflictRecordByPath(QStringLiteral("sub/") + tagged).isValid());
        QCOMPARE(TestFiles::readFile(f->path() + QStringLiteral("sub/Notes.txt")), QByteArray("local"));
    }

    // A name taken on the server brings back No; a MOVE cut short leaves everything as it was.
    void caseClashRenameRefused_data()
    {
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QString>("text");
        QTest::newRow("name taken") << true
                                    << QStringLiteral("Cannot rename file because a file with the same name already exists on the server. Please pick another name.");
        QTest::newRow("MOVE cut") << false << QStringLiteral("Could not rename file. Please make sure you are connected to the server.");
    }
    // The message and the No button depend on the cause of the refusal, but the files on both
    // sides must be the same afterwards in either case.
    void caseClashRenameRefused()
    {
        QFETCH(bool, taken);
        QFETCH(QString, text);
        auto dialog = caseClashDialog(_fx.docs, QStringLiteral("alice/Docs/"));
        QVERIFY(dialog);
        if (taken) {
            // Written after the dialog was built and before OK is clicked, so the clash with x.txt
            // can come to light only when the rename is tried.
            QVERIFY(_fx.f.server.writeFile(QStringLiteral("alice/Docs/sub/x.txt"), "taken"));
        } else {
            // A MOVE is addressed to its source, with the target in a header, so the reply is
            // scripted for notes.txt and not for x.txt. Cutting after 0 body bytes drops the
            // connection before any of the body arrives.
            ScriptedReply cut = scripted("MOVE", QStringLiteral("/remote.php/dav/files/alice/Docs/sub/notes.txt"), 0);
            cut.cutAfterBodyBytes = 0;
            cut.status = 500;
            server().addScriptedReply(cut);
        }
        QVERIFY(settled(*dialog));
        nameField(*dialog)->setText(QStringLiteral("x.txt"));
        button(*dialog, QDialogButtonBox::Ok)->click();
        QVERIFY(waitUntil([&] { return errorText(*dialog) == text; }, 10000));
        QCOMPARE(button(*dialog, QDialogButtonBox::No) != nullptr, taken);
        // The test does not call show(), so the result is what counts. It is not Accepted unless
        // the dialog has accepted.
        QVERIFY(dialog->isVisible() || dialog->result() != QDialog::Accepted);
        QCOMPARE(TestFiles::readFile(serverFile(QStringLiteral("alice/Docs/sub/notes.txt"))), QByteArray("server"));
        // readFile() yields "<missing>" for an absent file, so one comparison covers both rows:
        // the file that took the name is not overwritten, and the cut MOVE creates nothing.
        QCOMPARE(TestFiles::readFile(serverFile(QStringLiteral("alice/Docs/sub/x.txt"))), taken ? QByteArray("taken") : QByteArray("<missing>"));
        QCOMPARE(TestFiles::readFile(_fx.docs->path() + QStringLiteral("sub/") + tagged), QByteArray("server"));
        if (taken)
            TestHelpers::saveLightAndDarkScreenshots(*dialog, QStringLiteral("rename/case-clash-error"));
    }

    // The typed name, in both dialogs: "<message>" and whether OK is enabled.
    void names_data()
    {
        QTest::addColumn<bool>("caseClash");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("valid");
        const QString illegal = QStringLiteral("Filename contains illegal characters: %1");
        // Illegal characters are listed once each in order of appearance, so "a:b?c:" gives ": ?".
        // A final dot is refused with an empty list. The message follows the typed text, but OK
        // follows the trimmed one: ".. " complains about the space and is refused because ".."
        // remains, and three spaces leave nothing.
        const QList<std::tuple<const char *, QString, QString, bool>> rows {
            { "current name", QStringLiteral("notes.txt"), QString(), false },
            { "a:b?c:", QStringLiteral("a:b?c:"), illegal.arg(QStringLiteral(": ?")), false },
            { "leading space", QStringLiteral(" x"), QStringLiteral("Filename contains leading spaces."), true },
            { "trailing space", QStringLiteral("x "), QStringLiteral("Filename contains trailing spaces."), true },
            { "final dot", QStringLiteral("x."), illegal.arg(QString()), false },
            { "dots and a space", QStringLiteral(".. "), QStringLiteral("Filename contains trailing spaces."), false },
            { "only spaces", QStringLiteral("   "), QStringLiteral("Filename contains leading and trailing spaces."), false },
            { "a slash", QStringLiteral("a/b"), illegal.arg(QStringLiteral("/")), false },
            { "Ünï.txt", QStringLiteral("Ünï.txt"), QString(), true },
        };
        // Both dialogs must judge names alike, so the 9 rows are run for each, 18 in all.
        for (const bool caseClash : { true, false }) {
            for (const auto &[tag, text, message, valid] : rows)
                QTest::addRow("%s: %s", caseClash ? "case clash" : "invalid name", tag) << caseClash << text << message << valid;
        }
    }
    void names()
    {
        QFETCH(bool, caseClash);
        QFETCH(QString, text);
        QFETCH(QString, message);
        QFETCH(bool, valid);
        std::unique_ptr<QDialog> dialog;
        // In both branches the file's current name is notes.txt, which the "current name" row
        // depends on.
        if (caseClash)
            dialog = caseClashDialog(_fx.docs, QStringLiteral("alice/Docs/"));
        else
            dialog = invalidDialog(QStringLiteral("sub/notes.txt"), InvalidFilenameDialog::FileOrigin::LocalOnlyFile);
        QVERIFY(dialog);
        QVERIFY(settled(*dialog));
        QVERIFY(nameField(*dialog)->isEnabled());
        // A line edit reports a change only when its text differs. Passing through "other" makes
        // sure that the tested text triggers the check even if the field already holds it, as it
        // may in the "current name" row.
        nameField(*dialog)->setText(QStringLiteral("other"));
        nameField(*dialog)->setText(text);
        QCOMPARE(errorText(*dialog), message);
        QCOMPARE(button(*dialog, QDialogButtonBox::Ok)->isEnabled(), valid);
    }

    void invalidNameExplanation_data()
    {
        QTest::addColumn<QVariantMap>("files");
        QTest::addColumn<QString>("explanation");
        QTest::newRow("two characters") << QVariantMap { { "forbidden_filename_characters", QVariantList { "?", ":" } } }
                                        << QStringLiteral("The following characters are not allowed: ? :");
        QTest::newRow("none") << QVariantMap() << QString();
        // The lines come in the order characters, basenames, filenames, extensions. That is not
        // the map's own order, which sorts by key and would put the basenames first, so the dialog
        // must ask for the four keys one by one.
        QTest::newRow("all four") << QVariantMap { { "forbidden_filename_characters", QVariantList { "?" } },
                                         { "forbidden_filename_basenames", QVariantList { "con", "prn" } },
                                         { "forbidden_filenames", QVariantList { ".htaccess" } },
                                         { "forbidden_filename_extensions", QVariantList { ".part" } } }
                                  << QStringLiteral("The following characters are not allowed: ?\nThe following basenames are not allowed: con prn\n"
                                                    "The following filenames are not allowed: .htaccess\nThe following file extensions are not allowed: .part");
        // Entries that are no text are left out; a lone text counts as a list of one.
        QTest::newRow("entries that are no text") << QVariantMap { { "forbidden_filename_characters", QVariantList { QVariantMap(), QVariantList(), "?" } },
                                                         { "forbidden_filenames", QStringLiteral("not a list") } }
                                                  << QStringLiteral("The following characters are not allowed: ?\n"
                                                                    "The following filenames are not allowed: not a list");
    }
    void invalidNameExplanation()
    {
        QFETCH(QVariantMap, files);
        QFETCH(QString, explanation);
        QVariantMap caps = TestServer::defaultCapabilities().toVariantMap();
        QVariantMap filesCaps = caps.value(QStringLiteral("files")).toMap();
        // Adds the row's keys to the existing "files" section and keeps its other entries. toMap()
        // returned a copy, so the section has to be put back into caps afterwards.
        filesCaps.insert(files);
        caps.insert(QStringLiteral("files"), filesCaps);
        // Must come before the dialog is built, as its labels are compared straight after
        // construction, without waiting.
        _fx.f.server.account->setCapabilities(caps);
        auto dialog = invalidDialog(QStringLiteral("bad?name.txt"), InvalidFilenameDialog::FileOrigin::LocalOnlyFile,
            InvalidFilenameDialog::InvalidOn::InvalidOnServer);
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("explanationLabel"))->text(), explanation);
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("descriptionLabel"))->text(),
            QStringLiteral("The file \"bad?name.txt\" could not be synced because the name contains characters which are not allowed on the server."));
        if (QTest::currentDataTag() == QByteArrayLiteral("all four"))
            TestHelpers::saveLightAndDarkScreenshots(*dialog, QStringLiteral("rename/invalid-name-start"));
    }

    // The new name's check and the file's check on the server: a MOVE, a local rename, or a text.
    void invalidNameRename_data()
    {
        // Both columns hold the status of a PROPFIND: one for the typed name, one for the file to
        // be renamed. The outcome is "move", "local" or the error text the dialog should show.
        QTest::addColumn<int>("newName");
        QTest::addColumn<int>("file");
        QTest::addColumn<QString>("outcome");
        const QString connection = QStringLiteral("Could not rename file. Please make sure you are connected to the server.");
        const QString taken = QStringLiteral("Cannot rename file because a file with the same name does already exist on the server. Please pick another name.");
        // 0: the connection cut.
        for (int file : { 207, 404, 500 }) {
            // The new name is decisive when it exists: its 207 means "taken" whatever the file's
            // check says. Otherwise a file that is not found, or whose check fails, is renamed
            // locally. With the file on the server, a free name (404) leads to a MOVE, and an
            // unclear answer (500 or cut) to the connection error.
            QTest::addRow("new name 207, file %d", file) << 207 << file << taken;
            QTest::addRow("new name 404, file %d", file) << 404 << file << (file == 207 ? QStringLiteral("move") : QStringLiteral("local"));
            QTest::addRow("new name 500, file %d", file) << 500 << file << (file == 207 ? connection : QStringLiteral("local"));
            QTest::addRow("new name cut, file %d", file) << 0 << file << (file == 207 ? connection : QStringLiteral("local"));
        }
    }
    void invalidNameRename()
    {
        QFETCH(int, newName);
        QFETCH(int, file);
        QFETCH(QString, outcome);
        const QString dav = QStringLiteral("/remote.php/dav/files/alice/Docs/");
        // 207 and 404 come from the server's real state, a file being there or not. The other
        // answers are scripted, and a cut connection is a 500 reply that ends before its body.
        if (newName == 207)
            QVERIFY(_fx.f.server.writeFile(QStringLiteral("alice/Docs/good.txt"), "on the server"));
        else if (newName != 404) {
            ScriptedReply reply = scripted("PROPFIND", dav + QStringLiteral("good.txt"), newName ? newName : 500);
            if (!newName)
                reply.cutAfterBodyBytes = 0;
            server().addScriptedReply(reply);
        }
        if (file == 207)
            QVERIFY(_fx.f.server.writeFile(QStringLiteral("alice/Docs/bad:name.txt"), "server content"));
        else if (file == 500)
            server().addScriptedReply(scripted("PROPFIND", dav + QStringLiteral("bad:name.txt"), 500));
        // The origin says local only even in rows where the server has the file. The dialog must
        // go by the server's answers, and as no permission check comes first, the name can be
        // typed at once.
        auto dialog = invalidDialog(QStringLiteral("bad:name.txt"), InvalidFilenameDialog::FileOrigin::LocalOnlyFile);
        QVERIFY(dialog);
        nameField(*dialog)->setText(QStringLiteral("good.txt"));
        QSignalSpy finished(dialog.get(), &QDialog::finished);
        button(*dialog, QDialogButtonBox::Ok)->click();
        const bool accepts = outcome == QLatin1String("move") || outcome == QLatin1String("local");
        if (accepts) {
            QVERIFY(finished.wait(10000));
            QCOMPARE(dialog->result(), int(QDialog::Accepted));
        } else {
            QVERIFY(waitUntil([&] { return errorText(*dialog) == outcome; }, 10000));
        }
        const bool moved = outcome == QLatin1String("move");
        const bool local = outcome == QLatin1String("local");
        // The old name stays on the server unless a MOVE took it away. In the 404 and 500 rows it
        // was never written there.
        QCOMPARE(QFileInfo::exists(serverFile(QStringLiteral("alice/Docs/bad:name.txt"))), file == 207 && !moved);
        QCOMPARE(TestFiles::readFile(serverFile(QStringLiteral("alice/Docs/good.txt"))),
            moved ? QByteArray("server content") : newName == 207 ? QByteArray("on the server") : QByteArray("<missing>"));
        // A MOVE leaves the local folder alone, so bad:name.txt is gone only after a local rename.
        // In the "move" and error outcomes it is still there and good.txt is not.
        QCOMPARE(QFileInfo::exists(_fx.docs->path() + QStringLiteral("bad:name.txt")), !local);
        QCOMPARE(QFileInfo::exists(_fx.docs->path() + QStringLiteral("good.txt")), local);
    }

    // A ServerFile asks for the rename right first; hostile answers leave it disabled.
    void invalidNamePermissions_data()
    {
        QTest::addColumn<QByteArray>("letters");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        const QString denied = QStringLiteral("You don't have the permission to rename this file. Please ask the author of the file to rename it.");
        QTest::newRow("RGDNVW") << QByteArray("RGDNVW") << 0 << QByteArray() << QString();
        QTest::newRow("RGDW") << QByteArray("RGDW") << 0 << QByteArray() << denied;
        QTest::newRow("no letters") << QByteArray("") << 0 << QByteArray() << denied;
        QTest::newRow("ZZZ") << QByteArray("ZZZ") << 0 << QByteArray() << denied;
        // This answer is scripted while the file does exist on the server. Renaming is allowed,
        // and the test then expects a real MOVE to carry the content over to the new name.
        QTest::newRow("404") << QByteArray() << 404 << QByteArray() << QString();
        QTest::newRow("500") << QByteArray() << 500 << QByteArray() << QStringLiteral("Failed to fetch permissions with error 500");
        QTest::newRow("bad XML") << QByteArray() << 207 << QByteArray("<<<not xml") << QStringLiteral("Failed to fetch permissions with error 207");
    }
    void invalidNamePermissions()
    {
        QFETCH(QByteArray, letters);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        QVERIFY(_fx.f.server.writeFile(QStringLiteral("alice/Docs/bad:name.txt"), "server content"));
        if (status)
            server().addScriptedReply(scripted("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/Docs/bad:name.txt"), status, body));
        else
            QVERIFY(server().setPermissions(QStringLiteral("alice/Docs/bad:name.txt"), letters));
        auto dialog = invalidDialog(QStringLiteral("bad:name.txt"), InvalidFilenameDialog::FileOrigin::ServerFile);
        QVERIFY(dialog);
        // Compared without waiting, so the interim text has to be set while the dialog is being
        // built.
        QCOMPARE(errorText(*dialog), QStringLiteral("Checking rename permissions …"));
        QVERIFY(settled(*dialog));
        QCOMPARE(errorText(*dialog), text);
        QCOMPARE(nameField(*dialog)->isEnabled(), text.isEmpty());
        QVERIFY(!button(*dialog, QDialogButtonBox::Ok)->isEnabled()); // the current name is no new one
        // Where renaming was denied or the check failed, the row ends here: the server's file must
        // be untouched, and there is no enabled field to go on with.
        if (!text.isEmpty()) {
            QCOMPARE(TestFiles::readFile(serverFile(QStringLiteral("alice/Docs/bad:name.txt"))), QByteArray("server content"));
            if (QTest::currentDataTag() == QByteArrayLiteral("RGDW"))
                TestHelpers::saveLightAndDarkScreenshots(*dialog, QStringLiteral("rename/invalid-name-error"));
            return;
        }
        // " ", "#" and "%" reach the server as typed.
        nameField(*dialog)->setText(QStringLiteral("new #2 100%.txt"));
        TestHelpers::saveLightAndDarkScreenshots(*dialog, QStringLiteral("rename/invalid-name-filled"));
        QSignalSpy finished(dialog.get(), &QDialog::finished);
        button(*dialog, QDialogButtonBox::Ok)->click();
        QVERIFY(finished.wait(10000));
        QCOMPARE(TestFiles::readFile(serverFile(QStringLiteral("alice/Docs/new #2 100%.txt"))), QByteArray("server content"));
        QVERIFY(QFileInfo::exists(_fx.docs->path() + QStringLiteral("bad:name.txt"))); // the next sync renames it here
    }

    // The server refuses the MOVE: neither side changes and the dialog stays.
    void invalidNameMoveRefused_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("403") << 403;
        QTest::newRow("507") << 507;
    }
    void invalidNameMoveRefused()
    {
        QFETCH(int, status);
        QVERIFY(_fx.f.server.writeFile(QStringLiteral("alice/Docs/bad:name.txt"), "server content"));
        // Scripted for the MOVE alone, so the permission check and the check of the new name still
        // get the server's own answers.
        server().addScriptedReply(scripted("MOVE", QStringLiteral("/remote.php/dav/files/alice/Docs/bad:name.txt"), status));
        auto dialog = invalidDialog(QStringLiteral("bad:name.txt"), InvalidFilenameDialog::FileOrigin::ServerFile);
        QVERIFY(dialog);
        QVERIFY(settled(*dialog));
        nameField(*dialog)->setText(QStringLiteral("good.txt"));
        button(*dialog, QDialogButtonBox::Ok)->click();
        // Both refusals end in the same general text as a lost connection; the status is not
        // shown.
        QVERIFY(waitUntil([&] { return errorText(*dialog) == QStringLiteral("Could not rename file. Please make sure you are connected to the server."); }, 10000));
        QCOMPARE(TestFiles::readFile(serverFile(QStringLiteral("alice/Docs/bad:name.txt"))), QByteArray("server content"));
        QVERIFY(!QFileInfo::exists(serverFile(QStringLiteral("alice/Docs/good.txt"))));
        QVERIFY(QFileInfo::exists(_fx.docs->path() + QStringLiteral("bad:name.txt")));
        QVERIFY(dialog->result() != QDialog::Accepted);
    }

    // Neither name exists on the server, so this takes the local path of invalidNameRename()'s
    // "new name 404, file 404" row, and the obstacle is met only on disk. The rename must fail
    // instead of replacing good.txt.
    void invalidNameLocalTargetExists()
    {
        QVERIFY(TestFiles::writeFile(_fx.docs->path() + QStringLiteral("good.txt"), "already here"));
        auto dialog = invalidDialog(QStringLiteral("bad:name.txt"), InvalidFilenameDialog::FileOrigin::LocalOnlyFile);
        QVERIFY(dialog);
        nameField(*dialog)->setText(QStringLiteral("good.txt"));
        button(*dialog, QDialogButtonBox::Ok)->click();
        // Just the beginning is compared, as a reason follows it whose wording the test does not
        // fix.
        QVERIFY(waitUntil([&] { return errorText(*dialog).startsWith(QLatin1String("Could not rename local file. ")); }, 10000));
        QCOMPARE(TestFiles::readFile(_fx.docs->path() + QStringLiteral("good.txt")), QByteArray("already here"));
        QCOMPARE(TestFiles::readFile(_fx.docs->path() + QStringLiteral("bad:name.txt")), QByteArray("content"));
    }
};

// Supplies main() with the application object that the dialogs, being widgets, need before they
// can be created. The include below is needed because a class with Q_OBJECT is defined in a source
// file and not in a header.
QTEST_MAIN(TestRenameDialogs)
#include "tst_renamedialogs.moc"
