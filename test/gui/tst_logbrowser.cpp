// The log window: the switch into the temporary log folder with and without a log file already
// open, F12, and "Open folder", which makes the private folder first.
#include "configfile.h"
#include "guiutility.h"
#include "settings/logbrowser.h"
#include "logger.h"
#include "screenshot.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

// Tests the log window against the real Logger singleton and the stored setting. Both outlive a
// single test, so cleanup() puts them back. Folders opened by the window are caught by a handler
// and collected in _opened.
class TestLogBrowser : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Keeps the standard paths, and what is stored below them, apart from the user's own.
        QStandardPaths::setTestModeEnabled(true);
        QApplication::setStyle(QStringLiteral("Fusion"));
        // Records the address and reports success, so no file manager is started. It holds a
        // pointer to this object.
        Utility::setBrowserOpenerForTests([this](const QUrl &url) {
            _opened.append(url);
            return true;
        });
    }

    // Leaves the logger without folder and file, which switchWithoutLogFile() requires at its
    // start.
    void cleanup()
    {
        Logger::instance()->disableTemporaryFolderLogDir();
        Logger::instance()->setLogFile(QString());
        ConfigFile().setAutomaticLogDir(false);
        _opened.clear();
    }

    void window()
    {
        LogBrowser browser;
        QCOMPARE(browser.objectName(), QStringLiteral("LogBrowser"));
        QCOMPARE(browser.windowTitle(), QStringLiteral("Log Output"));
        QVERIFY(!browser.isModal());
        auto *label = browser.findChild<QLabel *>(QStringLiteral("logDirLabel"));
        QVERIFY(label->text().endsWith(Logger::instance()->temporaryFolderLogDirPath()));
        browser.show();
        TestHelpers::saveScreenshot(browser, QStringLiteral("settings/log-window"));
        QVERIFY(browser.width() >= 600);
    }

    // With no log file open, ticking the box takes effect at once: the setting is stored, the
    // logger moves to the temporary folder and a file is opened there. Unticking undoes the
    // setting and the folder.
    void switchWithoutLogFile()
    {
        Logger *logger = Logger::instance();
        QVERIFY(!logger->isLoggingToFile());
        LogBrowser browser;
        auto *box = browser.findChild<QCheckBox *>(QStringLiteral("enableLoggingButton"));
        QVERIFY(!box->isChecked());
        box->setChecked(true);
        QVERIFY(ConfigFile().automaticLogDir());
        QCOMPARE(logger->logDir(), logger->temporaryFolderLogDirPath());
        QVERIFY(logger->isLoggingToFile());
        QVERIFY(logger->logFile().startsWith(logger->temporaryFolderLogDirPath() + QLatin1Char('/')));
        QVERIFY(logger->logFile().contains(QLatin1String("_quillmere.log.")));
        // In Qt's permission flags 0x0077 covers the group and other bits, so the folder must
        // grant nothing to either.
        QCOMPARE(QFileInfo(logger->temporaryFolderLogDirPath()).permissions() & 0x0077, QFile::Permissions());

        box->setChecked(false);
        QVERIFY(!ConfigFile().automaticLogDir());
        QVERIFY(logger->logDir().isEmpty());
        // A new window shows the stored setting.
        box->setChecked(true);
        LogBrowser second;
        QVERIFY(second.findChild<QCheckBox *>(QStringLiteral("enableLoggingButton"))->isChecked());
    }

    // A log file that is already open takes precedence. Switching on stores the setting for later
    // but neither changes the file nor sets a folder.
    void switchKeepsCommandLineLog()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("chosen.log"));
        Logger *logger = Logger::instance();
        logger->setLogFile(file);
        QVERIFY(logger->isLoggingToFile());
        LogBrowser browser;
        browser.togglePermanentLogging(true);
        QVERIFY(ConfigFile().automaticLogDir());
        QCOMPARE(logger->logFile(), file);
        QVERIFY(logger->logDir().isEmpty());
        // Off while the logger never used the folder: only the setting changes.
        browser.togglePermanentLogging(false);
        QVERIFY(!ConfigFile().automaticLogDir());
        QCOMPARE(logger->logFile(), file);
    }

    void f12Closes()
    {
        LogBrowser browser;
        browser.show();
        QAction *close = nullptr;
        // The action is found by its shortcut, since that is the part the user depends on.
        // Triggering it directly needs no keyboard focus.
        for (QAction *action : browser.actions()) {
            if (action->shortcut() == QKeySequence(QStringLiteral("F12")))
                close = action;
        }
        QVERIFY(close);
        close->trigger();
        QVERIFY(!browser.isVisible());
    }

    void openFolderCreatesIt()
    {
        const QString path = Logger::instance()->temporaryFolderLogDirPath();
        // Earlier tests may have created the folder; removing it makes sure that the click has to
        // do so.
        QDir(path).removeRecursively();
        LogBrowser browser;
        browser.findChild<QPushButton *>(QStringLiteral("openFolderButton"))->click();
        QVERIFY(QFileInfo(path).isDir());
        // Only its user may enter it.
        QCOMPARE(QFileInfo(path).permissions() & 0x0077, QFile::Permissions());
        // On a directory the execute bit is the right to enter it, so its owner must have it.
        QVERIFY(QFileInfo(path).permissions() & QFile::ExeOwner);
        // Comparing the whole list also shows that the folder was opened exactly once.
        QCOMPARE(_opened, QList<QUrl> { QUrl::fromLocalFile(path) });
    }

private:
    // Filled by the handler from initTestCase() and emptied after each test.
    QList<QUrl> _opened;
};

QTEST_MAIN(TestLogBrowser)
#include "tst_logbrowser.moc"
