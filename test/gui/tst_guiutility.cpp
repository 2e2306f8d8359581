// The desktop helpers and the ask hook every modal question goes through.

#include "askhook.h"
#include "guiutility.h"
#include "screenshot.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

using namespace TWC;

class TestGuiUtility : public QObject {
    Q_OBJECT

private slots:
    void cleanup()
    {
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
        QCOMPARE(Utility::openBrowser(QUrl(url)), opens);
        QCOMPARE(opened.size(), opens ? 1 : 0);
    }

    // A browser that does not start is a failure the user sees when there is a window to show it on.
    void testOpenBrowserFailureAsks()
    {
        Utility::setBrowserOpenerForTests([](const QUrl &) { return false; });
        QString text;
        QString shot;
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
        int finished = -1;
        connect(&dialog, &QDialog::finished, this, [&](int result) { finished = result; });
        AskHook::open(dialog);
        QCOMPARE(finished, int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
    }
};

QTEST_MAIN(TestGuiUtility)
#include "tst_guiutility.moc"
