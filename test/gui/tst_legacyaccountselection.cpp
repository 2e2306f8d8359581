// The choice of accounts to import from an older client's settings: the dialog, and the import
// that takes only what was chosen.

#include "accountmanager.h"
#include "askhook.h"
#include "configfile.h"
#include "legacyaccountselectiondialog.h"
#include "screenshot.h"
#include "testfiles.h"
#include "testkeychain.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

// Checks the selection dialog by itself, then the whole import through AccountManager::restore().
// For the import each data row writes a legacy file next to the current configuration, an AskHook
// handler plays the user, and the accounts that result are compared. cleanup() removes both files
// and shuts the account manager down, so each row starts without accounts.
class TestLegacyAccountSelection : public QObject {
    Q_OBJECT

    QTemporaryDir _confDir;
    // Installed anew before each test by init(), so credentials are looked up here and not in the
    // user's keychain.
    TestKeychain _keychain;

    // The import looks in the directory of the current configuration file, so this path depends on
    // setConfDir() having been called.
    QString legacyFile() const
    {
        return QFileInfo(ConfigFile().configFile()).absolutePath() + QStringLiteral("/tarnwick.cfg");
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_confDir.isValid());
        ConfigFile::setConfDir(_confDir.path());
    }

    void init() { _keychain.install(); }

    // The accounts are shut down before the files are deleted. A configuration file left over
    // would give the next row's restore() current settings to load.
    void cleanup()
    {
        AskHook::setHandler({});
        AccountManager::instance()->shutdown();
        // The proxy-password reads of the imported accounts answer before the application goes.
        QTest::qWait(50);
        QFile::remove(ConfigFile().configFile());
        QFile::remove(legacyFile());
    }

    void testDialog()
    {
        // The ids 7, 10, 3 are in neither numeric nor text order, so the checks below can tell the
        // order given from a sorted one.
        const QList<QPair<QString, QString>> accounts { { QStringLiteral("7"), QStringLiteral("Seven - https://a") },
            { QStringLiteral("10"), QStringLiteral("Ten - https://b") },
            { QStringLiteral("3"), QStringLiteral("Three") } };
        LegacyAccountSelectionDialog dialog(accounts);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Legacy import"));
        QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
        const auto labels = dialog.findChildren<QLabel *>();
        QCOMPARE(labels.size(), 1);
        QCOMPARE(
            labels.first()->text(), QStringLiteral("Select the accounts to import from the legacy configuration:"));
        // The boxes stand in the order given, all ticked; the answer is in key order.
        const auto boxes = dialog.findChildren<QCheckBox *>();
        QCOMPARE(boxes.size(), 3);
        QCOMPARE(boxes.at(0)->text(), QStringLiteral("Seven - https://a"));
        QCOMPARE(boxes.at(2)->text(), QStringLiteral("Three"));
        // Keys are compared as text, which puts "10" before "3" and "3" before "7". Unticking "3"
        // then leaves "10" and "7".
        QCOMPARE(dialog.checkedAccountIds(), (QStringList { "10", "3", "7" }));
        dialog.checkBox(QStringLiteral("3"))->click();
        QCOMPARE(dialog.checkedAccountIds(), (QStringList { "10", "7" }));
    }

    // Several accounts bring up the selection dialog, a single one a plain question. For the
    // question, "accept" chooses between Import and Skip; for the dialog, between OK and Cancel.
    void testImport_data()
    {
        QTest::addColumn<QStringList>("ids"); // in the legacy file
        QTest::addColumn<QStringList>("untick");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QStringList>("imported"); // the urls' first labels, in import order
        // The ids are written as 7, 3 but imported as 3, 7, because the groups of the settings
        // file are listed in sorted order.
        QTest::newRow("all, unchanged") << QStringList { "7", "3" } << QStringList() << true
                                        << QStringList { "three", "seven" };
        QTest::newRow("one unticked") << QStringList { "7", "3", "5" } << QStringList { "5" } << true
                                      << QStringList { "three", "seven" };
        // Accepting with nothing ticked must give the same result as cancelling: no account.
        QTest::newRow("none ticked") << QStringList { "7", "3" } << QStringList { "7", "3" } << true << QStringList();
        QTest::newRow("cancelled") << QStringList { "7", "3" } << QStringList() << false << QStringList();
        QTest::newRow("one account, imported")
            << QStringList { "7" } << QStringList() << true << QStringList { "seven" };
        QTest::newRow("one account, skipped") << QStringList { "7" } << QStringList() << false << QStringList();
    }

    void testImport()
    {
        QFETCH(QStringList, ids);
        QFETCH(QStringList, untick);
        QFETCH(bool, accept);
        QFETCH(QStringList, imported);
        const QHash<QString, QString> names { { QStringLiteral("3"), QStringLiteral("three") },
            { QStringLiteral("5"), QStringLiteral("five") }, { QStringLiteral("7"), QStringLiteral("seven") } };
        QByteArray content = "[General]\nclientVersion=3.9.1\n\n[Accounts]\n";
        for (const QString &id : ids) {
            const QByteArray i = id.toUtf8();
            const QByteArray name = names[id].toUtf8();
            content += i + "\\url=https://" + name + ".example.org\n" + i + "\\displayName=" + name + '\n' + i
                + "\\dav_user=u" + i + '\n' + i + "\\webflow_user=u" + i + '\n';
        }
        QVERIFY(TestFiles::writeFile(legacyFile(), content));

        QStringList labels;
        int asked = 0;
        // Captures the locals of this function by reference, so it must not run after the function
        // returns; cleanup() removes it.
        AskHook::setHandler([&](QDialog &dialog) {
            ++asked;
            // Turns the row's name into a file name: "one account, imported" becomes
            // "one-account-imported".
            const QString tag = QString::fromUtf8(QTest::currentDataTag())
                                    .remove(QLatin1Char(','))
                                    .replace(QLatin1Char(' '), QLatin1Char('-'));
            // The question for a single account. Its button is found by its text, and clicking it
            // closes the box with the result returned here.
            if (auto *box = qobject_cast<QMessageBox *>(&dialog)) {
                TestHelpers::saveScreenshot(*box, QStringLiteral("legacyimport-question-") + tag);
                const auto buttons = box->buttons();
                for (QAbstractButton *button : buttons) {
                    if (button->text() == (accept ? QStringLiteral("Import") : QStringLiteral("Skip")))
                        button->click();
                }
                return box->result();
            }
            // Any dialog that is not a message box is taken to be the selection. The labels are
            // read before the boxes are clicked, and unticking works by account id, independent of
            // the position.
            auto &selection = static_cast<LegacyAccountSelectionDialog &>(dialog);
            for (QCheckBox *box : selection.findChildren<QCheckBox *>())
                labels.append(box->text());
            for (const QString &id : std::as_const(untick))
                selection.checkBox(id)->click();
            TestHelpers::saveScreenshot(selection, QStringLiteral("legacyaccountselection-") + tag);
            selection.buttonBox()->button(accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
            return selection.result();
        });

        AccountManager::instance()->restore(true);
        // One dialog has to cover the whole import, whatever the number of accounts and whatever
        // the answer.
        QCOMPARE(asked, 1);
        if (ids.size() > 1) {
            // One box per account of the file, in the order the file lists its groups.
            QStringList sorted = ids;
            sorted.sort();
            QStringList expected;
            for (const QString &id : std::as_const(sorted))
                expected.append(QStringLiteral("%1 - https://%1.example.org").arg(names[id]));
            QCOMPARE(labels, expected);
        }
        QStringList hosts;
        const auto accounts = AccountManager::instance()->accounts();
        // Reduces each url to the first part of its host, "three.example.org" to "three", and
        // keeps the order of the account list, so the comparison also covers the import order.
        for (const AccountStatePtr &state : accounts)
            hosts.append(state->account()->url().host().section(QLatin1Char('.'), 0, 0));
        QCOMPARE(hosts, imported);
    }
};

QTEST_MAIN(TestLegacyAccountSelection)
#include "tst_legacyaccountselection.moc"
