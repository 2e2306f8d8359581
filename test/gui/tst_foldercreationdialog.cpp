// The new-folder dialog on a real directory: its proposals, the live "exists" label, names that
// would leave the destination, a name the file system refuses; and the label that elides its text.
#include "askhook.h"
#include "settings/elidedlabel.h"
#include "settings/foldercreationdialog.h"
#include "screenshot.h"
#include "testfiles.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

namespace {

// The lookup goes by object name, so the name must match the one set on the dialog's line edit;
// findChild gives null for an unknown name.
QLineEdit *edit(QDialog &dialog)
{
    return dialog.findChild<QLineEdit *>(QStringLiteral("newFolderNameEdit"));
}

QLabel *error(QDialog &dialog)
{
    return dialog.findChild<QLabel *>(QStringLiteral("labelErrorMessage"));
}

// Every entry below `root`, relative to it.
QStringList tree(const QString &root)
{
    QStringList entries;
    // Hidden entries are listed too, so a stray dot folder would show up when two listings are
    // compared.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        entries.append(QDir(root).relativeFilePath(it.next()));
    // QDirIterator promises no order; sorting makes listings taken before and after comparable as
    // plain lists.
    entries.sort();
    return entries;
}

} // namespace

class TestFolderCreationDialog : public QObject
{
    Q_OBJECT

private slots:
    // Fusion looks the same on every desktop, so the 355 x 138 size check and the screenshots
    // don't hang on the platform's own style.
    void initTestCase() { QApplication::setStyle(QStringLiteral("Fusion")); }
    // Runs after each data row. The handler set in refusedNames() holds references to that
    // function's locals, so it must not outlive the row.
    void cleanup() { AskHook::setHandler({}); }

    void proposal_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("proposed");
        QTest::newRow("empty folder") << QStringList() << "New folder";
        QTest::newRow("two taken") << QStringList { "New folder", "New folder (2)" } << "New folder (3)";
        // The first free number wins, not the highest plus one: with the plain name and (3) taken,
        // (2) is proposed.
        QTest::newRow("gap") << QStringList { "New folder", "New folder (3)" } << "New folder (2)";
    }

    void proposal()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, proposed);
        QTemporaryDir dir;
        for (const QString &name : existing)
            QVERIFY(QDir(dir.path()).mkdir(name));
        FolderCreationDialog dialog(dir.path());
        QCOMPARE(edit(dialog)->text(), proposed);
        // The whole proposal is selected, so the first key typed replaces it.
        QCOMPARE(edit(dialog)->selectedText(), proposed);
        // The dialog isn't shown here, so isVisible() would be false in any case; isVisibleTo()
        // tells whether the label would appear along with the dialog.
        QVERIFY(!error(dialog)->isVisibleTo(&dialog));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Create new folder"));
        QCOMPARE(dialog.size(), QSize(355, 138));
    }

    void liveErrorLabel()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("Photos")));
        FolderCreationDialog dialog(dir.path());
        dialog.show();
        edit(dialog)->clear();
        // A mere beginning of an existing name is no clash. The single "s" typed next completes
        // "Photos" and must bring the label up without accept().
        QTest::keyClicks(edit(dialog), QStringLiteral("Photo"));
        QVERIFY(!error(dialog)->isVisible());
        QTest::keyClicks(edit(dialog), QStringLiteral("s"));
        QVERIFY(error(dialog)->isVisible());
        QCOMPARE(error(dialog)->text(), QStringLiteral("Folder already exists"));
        TestHelpers::saveScreenshot(dialog, QStringLiteral("settings/new-folder-exists"));
        // While typing, an empty field hides the label, whereas accept() with an empty name shows
        // "Folder already exists", as the first row of refusedNames() expects.
        edit(dialog)->clear();
        QVERIFY(!error(dialog)->isVisible());
    }

    void create()
    {
        QTemporaryDir dir;
        FolderCreationDialog dialog(dir.path());
        dialog.show();
        TestHelpers::saveScreenshot(dialog, QStringLiteral("settings/new-folder"));
        QSignalSpy created(&dialog, &FolderCreationDialog::folderCreated);
        edit(dialog)->setText(QStringLiteral("Reports 2026"));
        dialog.accept();
        // No event loop runs between accept() and this check, so the folder must be made and the
        // signal sent before accept() returns.
        QCOMPARE(created.count(), 1);
        QCOMPARE(created.first().first().toString(), dir.path() + QStringLiteral("/Reports 2026"));
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("Reports 2026"))).isDir());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
    }

    // Each is refused or fails; none leaves a folder outside the destination.
    void refusedNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message"); // shown in the dialog, which stays open; empty: the error box
        const QString invalid = QStringLiteral("Invalid folder name");
        QTest::newRow("empty") << "" << "Folder already exists";
        QTest::newRow("parent step") << "../x" << invalid;
        QTest::newRow("absolute") << "/abs" << invalid;
        QTest::newRow("two levels") << "a/b" << invalid;
        // A backslash is an ordinary character in a Linux file name, yet it is refused like a
        // slash.
        QTest::newRow("backslash") << "a\\b" << invalid;
        QTest::newRow("dot") << "." << invalid;
        QTest::newRow("dot dot") << ".." << invalid;
        // Longer than the 255 bytes common Linux file systems allow for one name. It passes the
        // name check, and only creating the folder fails.
        QTest::newRow("300 characters") << QString(300, QLatin1Char('n')) << "";
        // A plain file holds the name, so this row ends in the error box and not in the label
        // about an existing folder.
        QTest::newRow("a file of that name") << "taken" << "";
    }

    void refusedNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, message);
        QTemporaryDir outer;
        // The destination sits one level below the temporary folder, so a folder made by "../x"
        // would land in `outer` and change its listing.
        const QString destination = outer.filePath(QStringLiteral("dest"));
        QVERIFY(QDir().mkpath(destination));
        QVERIFY(TestFiles::writeFile(destination + QStringLiteral("/taken")));
        const QStringList before = tree(outer.path());

        QStringList boxes;
        AskHook::setHandler([&](QDialog &shown) {
            // The cast is unchecked and holds only while a message box is the one dialog that
            // reaches the hook in this test.
            auto &box = static_cast<QMessageBox &>(shown);
            boxes.append(box.windowTitle() + QLatin1Char('|') + box.text());
            TestHelpers::saveScreenshot(box, QStringLiteral("settings/new-folder-error-box"));
            return int(QMessageBox::Ok);
        });
        FolderCreationDialog dialog(destination);
        dialog.show();
        QSignalSpy created(&dialog, &FolderCreationDialog::folderCreated);
        edit(dialog)->setText(name);
        dialog.accept();

        QCOMPARE(created.count(), 0);
        QCOMPARE(tree(outer.path()), before);
        if (message.isEmpty()) {
            QCOMPARE(boxes, QStringList { QStringLiteral("Error|Could not create a folder! Check your write permissions.") });
            // After the error box the dialog closes, although nothing was created; a refused name
            // keeps it open for correction.
            QVERIFY(!dialog.isVisible());
        } else {
            QVERIFY(boxes.isEmpty());
            QVERIFY(dialog.isVisible());
            QVERIFY(error(dialog)->isVisible());
            QCOMPARE(error(dialog)->text(), message);
            if (name == QLatin1String(".."))
                TestHelpers::saveScreenshot(dialog, QStringLiteral("settings/new-folder-invalid"));
        }
    }

    // ----- the eliding label -----

    void elidedLabel()
    {
        const QString path = QStringLiteral("/home/alice/Veldora/Projects/2026/Quarterly reports/Drafts and reviews/final");
        ElidedLabel label;
        label.setText(path);
        label.resize(120, 20);
        // Qt holds back the resize event of a hidden widget until it is shown, so the label must
        // be visible for the later resizes to act at once.
        label.show();
        // QLabel::text() is what is drawn, while the label's own text() keeps the full string even
        // when the drawn one is shortened.
        QCOMPARE(label.QLabel::text(), path); // no mode: never shortened

        label.setElideMode(Qt::ElideMiddle);
        QCOMPARE(label.QLabel::text(), path); // only the next resize shortens
        // One pixel more than before: resizing to the same size sends no event, and then nothing
        // would be shortened.
        label.resize(121, 20);
        const QString shown = label.QLabel::text();
        QVERIFY(shown.contains(QChar(0x2026)));
        QVERIFY(shown.startsWith(QLatin1Char('/')));
        // At 121 pixels the kept tail may be only a few letters, so its last letter, "l", is
        // enough.
        QVERIFY(shown.endsWith(QLatin1String("final")) || shown.endsWith(QLatin1String("l")));
        QVERIFY(QFontMetrics(label.font()).horizontalAdvance(shown) <= 121);
        QCOMPARE(label.text(), path);

        const QString other = QStringLiteral("/srv/another/rather/long/path/that/does/not/fit/here");
        label.setText(other);
        // A new text is shown whole at first, even with the mode on; the resize from 121 back to
        // 120 then shortens it.
        QCOMPARE(label.QLabel::text(), other);
        label.resize(120, 20);
        QVERIFY(label.QLabel::text().contains(QChar(0x2026)));
    }
};

// The class with Q_OBJECT is defined in a .cpp, so its moc file has to be included after it.
QTEST_MAIN(TestFolderCreationDialog)
#include "tst_foldercreationdialog.moc"
