// The desktop helpers and the ask hook every modal question goes through.

#include "askhook.h"
#include "guiutility.h"
#include "screenshot.h"

#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

namespace {

// Stands in for the desktop's file manager service on the test's session bus.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList calls;

public slots:
    // D-Bus calls reach a slot by its name and parameter types, so both slots must keep the names
    // and the two parameters that the interface prescribes. The second argument is ignored.
    void ShowItems(const QStringList &uris, const QString &) { calls.append(QStringLiteral("items ") + uris.join(QLatin1Char('|'))); }
    void ShowFolders(const QStringList &uris, const QString &) { calls.append(QStringLiteral("folders ") + uris.join(QLatin1Char('|'))); }
};

} // namespace

using namespace TWC;

// The tests put functions of their own in place of the browser and of modal dialogs, then check
// both the helper's return value and what those functions received. No real browser starts and no
// dialog waits for a user.
class TestGuiUtility : public QObject {
    Q_OBJECT

private slots:
    void cleanup()
    {
        // The installed functions capture local variables of the finished test by reference, so
        // they must be dropped before the next one runs.
        AskHook::setHandler({});
        Utility::setBrowserOpenerForTests({});
    }

    void testOpenBrowserSchemes_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opens");
        QTest::newRow("https") << "https://cloud.example/index.php/login/v2/flow" << true;
        QTest::newRow("http") << "http://cloud.example/" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("custom scheme") << "tarnwick://login/server:x" << false;
        // QUrl parses a bare host name as a relative path, which leaves the scheme empty.
        QTest::newRow("no scheme") << "cloud.example" << false;
    }

    void testOpenBrowserSchemes()
    {
        QFETCH(QString, url);
        QFETCH(bool, opens);
        QList<QUrl> opened;
        Utility::setBrowserOpenerForTests([&](const QUrl &u) {
            opened.append(u);
            return true;
        });
        // The opener always reports success, so a false result can only come from the scheme
        // check. The count then shows that a refused address never reached the opener.
        QCOMPARE(Utility::openBrowser(QUrl(url)), opens);
        QCOMPARE(opened.size(), opens ? 1 : 0);
    }

    // A browser that does not start is a failure the user sees when there is a window to show it on.
    void testOpenBrowserFailureAsks()
    {
        Utility::setBrowserOpenerForTests([](const QUrl &) { return false; });
        QString text;
        QString shot;
        // Runs in place of the message box's own event loop, so it has to record the text, press
        // the button and return the answer itself.
        AskHook::setHandler([&](QDialog &dialog) {
            auto &box = static_cast<QMessageBox &>(dialog);
            text = box.text();
            shot = TestHelpers::saveScreenshot(box, QStringLiteral("guiutility-browser-failed"));
            box.button(QMessageBox::Ok)->click();
            return int(QMessageBox::Ok);
        });
        QWidget parent;
        QVERIFY(!Utility::openBrowser(QUrl(QStringLiteral("https://cloud.example/")), &parent));
        QVERIFY(text.contains(QLatin1String("https://cloud.example/")));
        // The size is 0 for a missing file, so this also fails if no screenshot was written.
        QVERIFY(QFileInfo(shot).size() > 0);

        // Without a parent only the log hears of it.
        text.clear();
        QVERIFY(!Utility::openBrowser(QUrl(QStringLiteral("https://cloud.example/"))));
        QVERIFY(text.isEmpty());
    }

    void testOpenFinishesWithTheHandlersAnswer()
    {
        AskHook::setHandler([](QDialog &) { return int(QDialog::Accepted); });
        QDialog dialog;
        // -1 is neither Accepted (1) nor Rejected (0), so it shows if the signal was never
        // emitted. No event loop runs before the comparison, so open() has to finish the dialog
        // before it returns.
        int finished = -1;
        connect(&dialog, &QDialog::finished, this, [&](int result) { finished = result; });
        AskHook::open(dialog);
        QCOMPARE(finished, int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
    }

    void testEmailComposer()
    {
        QList<QUrl> opened;
        Utility::setBrowserOpenerForTests([&](const QUrl &u) {
            opened.append(u);
            return true;
        });
        // These values hold the characters that separate parts of a query. Unencoded, the subject
        // would end at its "&", and "b=2" would become an item of its own instead of staying in
        // the body.
        QVERIFY(Utility::openEmailComposer(QStringLiteral("A & B?"), QStringLiteral("line 1\nhttps://x/?a=1&b=2")));
        QVERIFY(Utility::openEmailComposer(QString(), QString()));
        QCOMPARE(opened.size(), 2);
        QCOMPARE(opened.at(0).scheme(), QStringLiteral("mailto"));
        // The empty path means that no recipient is filled in.
        QCOMPARE(opened.at(0).path(), QString());
        const QUrlQuery query(opened.at(0));
        QCOMPARE(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), QStringLiteral("A & B?"));
        QCOMPARE(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), QStringLiteral("line 1\nhttps://x/?a=1&b=2"));
        const QUrlQuery empty(opened.at(1));
        // Empty texts still produce both items, so the address has the same form in every case.
        QCOMPARE(empty.queryItems().size(), 2);
        QVERIFY(empty.hasQueryItem(QStringLiteral("subject")) && empty.hasQueryItem(QStringLiteral("body")));

        Utility::setBrowserOpenerForTests([](const QUrl &) { return false; });
        QVERIFY(!Utility::openEmailComposer(QStringLiteral("s"), QStringLiteral("b")));
    }

    void testAvailabilityTexts_data()
    {
        QTest::addColumn<VfsItemAvailability>("availability");
        QTest::addColumn<QString>("text");
        QTest::newRow("always local") << VfsItemAvailability::AlwaysLocal << "Always available locally";
        QTest::newRow("all hydrated") << VfsItemAvailability::AllHydrated << "Currently available locally";
        QTest::newRow("mixed") << VfsItemAvailability::Mixed << "Some available online only";
        // The last two states share one text; the user sees no difference between them.
        QTest::newRow("all dehydrated") << VfsItemAvailability::AllDehydrated << "Available online only";
        QTest::newRow("online only") << VfsItemAvailability::OnlineOnly << "Available online only";
    }

    void testAvailabilityTexts()
    {
        QFETCH(VfsItemAvailability, availability);
        QFETCH(QString, text);
        QCOMPARE(Utility::vfsCurrentAvailabilityText(availability), text);
        QCOMPARE(Utility::vfsPinActionText(), QStringLiteral("Make always available locally"));
        QCOMPARE(Utility::vfsFreeSpaceActionText(), QStringLiteral("Free up local space"));
    }

    // The file manager gets the path as one URI, whatever its name holds; without one, the
    // folder opens as a local path. Neither waits.
    void testShowInFileManager()
    {
        auto bus = QDBusConnection::sessionBus();
        // Machines without a session bus cannot run the fake service, so the test is skipped there
        // rather than failed.
        if (!bus.isConnected())
            QSKIP("no D-Bus session");
        QTemporaryDir dir;
        // Quotes, spaces and "$(x)" would be altered or split if the path ever passed through a
        // shell command line.
        const QString name = QStringLiteral("it's a \"quoted\" name $(x).txt");
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // The temporary directory may be reached through a symbolic link, so the expected paths
        // are resolved before they are compared.
        const QString canonicalDir = QFileInfo(dir.path()).canonicalFilePath();
        const QString canonicalFile = QFileInfo(file.fileName()).canonicalFilePath();

        QList<QUrl> opened;
        Utility::setBrowserOpenerForTests([&](const QUrl &u) {
            opened.append(u);
            return true;
        });

        FakeFileManager fake;
        // The object is registered before the service name, so that whoever finds the name also
        // finds the object behind it.
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fake, QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.FileManager1")));
        // A file is shown as an item and a directory as a folder, while the missing file leads to
        // no call at all.
        Utility::showInFileManager(file.fileName());
        Utility::showInFileManager(dir.path());
        Utility::showInFileManager(dir.filePath(QStringLiteral("missing.txt")));
        // The calls arrive through the event loop of this same process, so the comparison has to
        // keep it running until both are in.
        QTRY_COMPARE(fake.calls.size(), 2);
        QCOMPARE(fake.calls,
            (QStringList { QStringLiteral("items ") + QUrl::fromLocalFile(canonicalFile).toString(QUrl::FullyEncoded),
                QStringLiteral("folders ") + QUrl::fromLocalFile(canonicalDir).toString(QUrl::FullyEncoded) }));
        // mid(6) cuts off "items ", which is six characters long, and leaves the bare URI to
        // convert back into the path.
        QCOMPARE(QUrl(fake.calls.first().mid(6)).toLocalFile(), canonicalFile);
        QVERIFY(opened.isEmpty());

        // With the service gone, the same call has to fall back to opening the directory that
        // contains the file. That happens only after a failed D-Bus call, hence the waiting
        // comparison.
        bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
        Utility::showInFileManager(file.fileName());
        QTRY_COMPARE(opened.size(), 1);
        QCOMPARE(opened.first(), QUrl::fromLocalFile(canonicalDir));
        // Still two, so neither the missing file nor the fallback call reached the service late.
        QCOMPARE(fake.calls.size(), 2);
    }

    void testOpenLocalPath()
    {
        QList<QUrl> opened;
        Utility::setBrowserOpenerForTests([&](const QUrl &u) {
            opened.append(u);
            return true;
        });
        QVERIFY(Utility::openLocalPath(QStringLiteral("/tmp/a b#c.txt")));
        // fromLocalFile() keeps "#" as part of the path. Parsed as an ordinary address, the text
        // would lose "#c.txt" to the fragment.
        QCOMPARE(opened, QList<QUrl> { QUrl::fromLocalFile(QStringLiteral("/tmp/a b#c.txt")) });
    }
};

QTEST_MAIN(TestGuiUtility)
#include "tst_guiutility.moc"
