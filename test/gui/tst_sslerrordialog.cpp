// The untrusted-certificate dialog and the handler the tray program gives every account:
// the report, the answers over real TLS to the test server, strict transport security.

#include "askhook.h"
#include "guiutility.h"
#include "logcapture.h"
#include "screenshot.h"
#include "selfsignedcertificate.h"
#include "serverfixture.h"
#include "sslerrordialog.h"
#include "utility.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHstsPolicy>
#include <QPushButton>
#include <QStandardPaths>
#include <QQuickStyle>
#include <QScopeGuard>
#include <QStyle>
#include <QTest>
#include <QTextBrowser>

using namespace TWC;

namespace {

// Keeps only the certificate of the generated pair and drops its private key, so the result can be
// shown in a report but not served. Tests that need a server certificate hold on to the whole pair
// instead.
QSslCertificate makeCertificate(const SelfSignedOptions &options)
{
    return QSslCertificate(Certificates::makeSelfSigned(options).certificatePem);
}

// Only the common name and the year of issue vary between callers; the end date is fixed in 2040.
// The organizational unit is left at its default, so a test that depends on it has to set or clear
// it itself.
SelfSignedOptions named(const QString &commonName, int issuedYear = 2020)
{
    SelfSignedOptions options;
    options.commonName = commonName;
    options.organization = QStringLiteral("Example Org");
    options.country = QStringLiteral("DE");
    options.notBefore = QDateTime(QDate(issuedYear, 3, 1), QTime(0, 0), Qt::UTC);
    options.notAfter = QDateTime(QDate(2040, 1, 1), QTime(0, 0), Qt::UTC);
    return options;
}

// Filled by position as { tick, pressOk }, so the order of the two fields matters. The defaults
// describe a user who confirms without ticking the box.
struct Answer {
    bool tick = false;
    bool pressOk = true;
};

// Answers the dialog as a user would, through the ask hook; counts the windows shown.
struct DialogUser {
    Answer answer;
    int shown = 0;
    // Starts as true so that a test expecting a disabled button fails when no dialog was ever
    // answered.
    bool okEnabledAtFirst = true;
    QString title;
    QString report;
    QString screenshot;

    // The handler captures this object, which therefore has to stay alive for as long as a dialog
    // may be asked. Title and report are copied into the fields, so tests can check them after the
    // request has ended.
    void install()
    {
        AskHook::setHandler([this](QDialog &dialog) {
            // The cast is unchecked: while this handler is installed, an SslErrorDialog is the
            // only dialog that may reach the hook.
            auto &ssl = static_cast<SslErrorDialog &>(dialog);
            ++shown;
            title = ssl.windowTitle();
            report = ssl.errorsBrowser()->toPlainText();
            QPushButton *ok = ssl.buttonBox()->button(QDialogButtonBox::Ok);
            // Read before the tick, since the tests want the state in which the user first meets
            // the button.
            okEnabledAtFirst = ok->isEnabled();
            if (answer.tick)
                ssl.trustCheckBox()->click();
            // The row's tag keeps the images of different rows apart: "accepted without the tick"
            // gives "sslerrordialog-accepted-without-the-tick". The image is taken after the tick,
            // so it shows the box as the user left it.
            const QString tag = QString::fromUtf8(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
            screenshot = TestHelpers::saveScreenshot(ssl, QStringLiteral("sslerrordialog-") + tag);
            if (!answer.pressOk) {
                ssl.buttonBox()->button(QDialogButtonBox::Cancel)->click();
                return ssl.result();
            }
            // OK may still be disabled: pressing Enter on it then gives Accepted without the tick.
            if (ok->isEnabled())
                ok->click();
            else
                ssl.accept();
            return ssl.result();
        });
    }
};

// The policies outlive the manager in a store on disk: each case starts and ends without one.
void forgetPolicies(const AccountPtr &account)
{
    // Qt drops a known host when it is handed a policy for it that has already expired, so a date
    // of yesterday deletes the entry. The host name has to match the one
    // testStrictTransportSecurity connects to.
    const QDateTime past = QDateTime::currentDateTimeUtc().addDays(-1);
    account->networkAccessManager()->addStrictTransportSecurityHosts(
        { QHstsPolicy(past, {}, QStringLiteral("localhost")) });
}

} // namespace

// Several tests change state shared by the whole process: the ask hook, the application palette,
// the browser opener and the stored host policies. Each is put back, by cleanup() or by the test
// itself, so that no row depends on the one before.
class TestSslErrorDialog : public QObject {
    Q_OBJECT

private slots:
    // Moves Qt's standard paths to their test locations, so that whatever is stored below them
    // stays apart from the user's own files.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Runs after every data row, failed ones included. The hook would otherwise keep a pointer to
    // a DialogUser that was local to the finished test.
    void cleanup() { AskHook::setHandler({}); }

    void testReport_data()
    {
        QTest::addColumn<QStringList>("certificates"); // common names; "-" is an error without certificate
        QTest::addColumn<int>("unknown");
        // Counts horizontal rules in the report: none for a single certificate, two for two
        // certificates.
        QTest::addColumn<int>("rules");
        QTest::addColumn<bool>("additional");
        QTest::newRow("one certificate, two errors") << QStringList { "a", "a" } << 1 << 0 << false;
        QTest::newRow("two certificates") << QStringList { "a", "b" } << 2 << 2 << false;
        QTest::newRow("error without certificate") << QStringList { "a", "-" } << 1 << 0 << true;
    }

    void testReport()
    {
        QFETCH(QStringList, certificates);
        QFETCH(int, unknown);
        QFETCH(int, rules);
        QFETCH(bool, additional);
        // Each certificate is made once and looked up by name, so the row "a", "a" yields two
        // errors about the very same certificate.
        const QHash<QString, QSslCertificate> byName { { QStringLiteral("a"), makeCertificate(named("a.example")) },
            { QStringLiteral("b"), makeCertificate(named("b.example")) } };
        QList<QSslError> errors;
        const QList<QSslError::SslError> kinds { QSslError::SelfSignedCertificate, QSslError::HostNameMismatch };
        for (int i = 0; i < certificates.size(); ++i) {
            // Kinds alternate by position, which gives the two errors of a row different texts. In
            // "a", "-" the first is a self-signed error on a.example and the second a host name
            // mismatch with no certificate.
            const QSslError::SslError kind = kinds[i % 2];
            errors.append(
                certificates[i] == QLatin1String("-") ? QSslError(kind) : QSslError(kind, byName[certificates[i]]));
        }

        AccountPtr account = Account::create();
        account->setUrl(QUrl(QStringLiteral("https://cloud.example.org/")));
        SslErrorDialog dialog(account);
        // This call also fills the dialog: the unknown certificates and the report read below come
        // from it. Nothing is approved yet, so the answer is false for every row.
        QVERIFY(!dialog.checkFailingCertsKnown(errors));
        QCOMPARE(dialog.unknownCerts().size(), unknown);
        // The rules can only be counted in the markup, as the plain text does not contain the
        // tags.
        const QString html = dialog.errorsBrowser()->document()->toHtml();
        const QString text = dialog.errorsBrowser()->toPlainText();
        QCOMPARE(html.count(QStringLiteral("<hr")), rules);
        QVERIFY(text.contains(QStringLiteral("Cannot connect securely to cloud.example.org:")));
        for (const QSslError &error : errors)
            QVERIFY2(text.contains(error.errorString()), qPrintable(error.errorString()));
        // Each certificate is listed once, whatever number of errors it has.
        QCOMPARE(text.count(QStringLiteral("with Certificate a.example")), 1);
        QCOMPARE(text.contains(QStringLiteral("Additional errors:")), additional);

        // Approved, the same errors need no window.
        account->setApprovedCerts(dialog.unknownCerts());
        // An error without a certificate cannot be covered by an approval, so "a", "-" still needs
        // the window, while the other two rows now pass.
        QCOMPARE(dialog.checkFailingCertsKnown(errors), !additional);
    }

    void programStyle_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    // The program's widgets in Fusion, in the light or the dark palette, for a person to look at.
    void programStyle()
    {
        QFETCH(bool, dark);
        Utility::useProgramStyle();
        QCOMPARE(QApplication::style()->name(), QStringLiteral("fusion"));
        QCOMPARE(QQuickStyle::name(), QStringLiteral("Fusion"));
        QPalette palette = QApplication::style()->standardPalette();
        if (dark) {
            // Only these six roles are darkened; the remaining ones keep the colours of Fusion's
            // standard palette.
            palette.setColor(QPalette::Window, QColor(53, 53, 53));
            palette.setColor(QPalette::WindowText, Qt::white);
            palette.setColor(QPalette::Base, QColor(42, 42, 42));
            palette.setColor(QPalette::Text, Qt::white);
            palette.setColor(QPalette::Button, QColor(66, 66, 66));
            palette.setColor(QPalette::ButtonText, Qt::white);
        }
        QApplication::setPalette(palette);
        // A failing check returns from the function at once, so a guard puts the default palette
        // back on that path too.
        const auto restore = qScopeGuard([] { QApplication::setPalette(QPalette()); });

        AccountPtr account = Account::create();
        account->setUrl(QUrl(QStringLiteral("https://cloud.example.org/")));
        SslErrorDialog dialog(account);
        QVERIFY(!dialog.checkFailingCertsKnown({ QSslError(QSslError::SelfSignedCertificate) }));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Shows that the dialog takes its window colour from the application's palette and sets
        // none of its own.
        QCOMPARE(dialog.palette().color(QPalette::Window), palette.color(QPalette::Window));
        QVERIFY(!TestHelpers::saveScreenshot(dialog, QStringLiteral("program-style-") + QString::fromLatin1(QTest::currentDataTag())).isEmpty());
    }

    void testCertificateBlock_data()
    {
        QTest::addColumn<int>("issuedYear");
        QTest::addColumn<bool>("sha1");
        // The SHA1 fingerprint depends on the year of issue. The two rows only show that 2015 lies
        // on one side of the limit and 2020 on the other, not where the limit is.
        QTest::newRow("issued 2015") << 2015 << true;
        QTest::newRow("issued 2020") << 2020 << false;
    }

    void testCertificateBlock()
    {
        QFETCH(int, issuedYear);
        QFETCH(bool, sha1);
        SelfSignedOptions options = named(QStringLiteral("old <b>.example"), issuedYear);
        options.organizationalUnit.clear();
        const QSslCertificate cert = makeCertificate(options);
        // A PEM that could not be parsed would give a null certificate, and the checks below would
        // then fail for a misleading reason.
        QVERIFY(!cert.isNull());
        AccountPtr account = Account::create();
        account->setUrl(QUrl(QStringLiteral("https://cloud.example.org/")));
        SslErrorDialog dialog(account);
        QVERIFY(!dialog.checkFailingCertsKnown({ QSslError(QSslError::SelfSignedCertificate, cert) }));
        const QString text = dialog.errorsBrowser()->toPlainText();
        QCOMPARE(text.contains(QStringLiteral("Fingerprint (SHA1): ")), sha1);
        QVERIFY(text.contains(QStringLiteral("Fingerprint (SHA-256): ")
            + Utility::formatFingerprint(cert.digest(QCryptographicHash::Sha256).toHex())));
        QVERIFY(text.contains(QStringLiteral("Fingerprint (SHA-512): ")));
        // The name is text, not markup.
        QVERIFY(text.contains(QStringLiteral("with Certificate old <b>.example")));
        // The subject's missing unit is named as such; the issuer's stays empty.
        QVERIFY(text.contains(QStringLiteral("Organization: Example Org\nUnit: <not specified>\nCountry: DE")));
        // This check and the one before can both hold because a self-signed certificate has the
        // same names as subject and issuer: the report contains both blocks, which differ in the
        // unit line.
        QVERIFY(text.contains(QStringLiteral("Organization: Example Org\nUnit: \nCountry: DE")));
    }

    // An untrusted server certificate over real TLS: the user's answer decides, a trusted one is kept.
    void testAnswersOverTls_data()
    {
        QTest::addColumn<bool>("tick");
        QTest::addColumn<bool>("pressOk");
        // The HTTP status, or 0 when the connection was refused and no answer arrived.
        QTest::addColumn<int>("status");
        QTest::newRow("trusted") << true << true << 200;
        // The box is ticked here, so this row proves that the tick alone approves nothing. The
        // next row proves the opposite half: an accepted dialog without the tick is refused as
        // well.
        QTest::newRow("cancelled") << true << false << 0;
        QTest::newRow("accepted without the tick") << false << true << 0;
    }

    void testAnswersOverTls()
    {
        QFETCH(bool, tick);
        QFETCH(bool, pressOk);
        QFETCH(int, status);
        ServerFixture<> f;
        const KeyAndCertificate selfSigned = Certificates::makeSelfSigned();
        f.server.setServerCertificate(selfSigned.certificatePem, selfSigned.privateKeyPem);
        QVERIFY(f.start(true));
        // Replaces the configuration the fixture's account had, so the certificate is judged by
        // the default trust and the handler gets asked.
        f.account->setSslConfiguration(QSslConfiguration::defaultConfiguration());
        f.account->setSslErrorHandler(new SslDialogErrorHandler);
        // Has to exist before the request, since a spy only records signals sent after its
        // creation.
        QSignalSpy saved(f.account.data(), &Account::wantsAccountSaved);

        DialogUser user;
        user.answer = { tick, pressOk };
        user.install();
        QCOMPARE(fetchStatus(f.account), status);
        QCOMPARE(user.shown, 1);
        QCOMPARE(user.title, QStringLiteral("Untrusted Certificate"));
        QVERIFY(!user.okEnabledAtFirst);
        QVERIFY(user.report.contains(QStringLiteral("with Certificate localhost")));
        QVERIFY(QFileInfo(user.screenshot).size() > 0);

        const QSslCertificate served(selfSigned.certificatePem);
        // Approval and saving go together: a trusted certificate is stored and triggers exactly
        // one save, while a refusal leaves the account as it was.
        QCOMPARE(f.account->approvedCerts().contains(served), status == 200);
        QCOMPARE(saved.count(), status == 200 ? 1 : 0);
        if (status != 200)
            return;

        // Another account that has approved it connects without a window.
        AccountPtr second = makeAccount(f.server.url(), new FixedLoginCredentials(f.user, f.password));
        // The handler and the hook are in place for this account too, so an unexpected window
        // would raise the count checked below from 1 to 2.
        second->setSslConfiguration(QSslConfiguration::defaultConfiguration());
        second->setSslErrorHandler(new SslDialogErrorHandler);
        second->setApprovedCerts(f.account->approvedCerts());
        QCOMPARE(fetchStatus(second), 200);
        QCOMPARE(user.shown, 1);
    }

    // A host that announced strict transport security is refused without a window once its
    // certificate is no longer trusted; the same host without the announcement asks.
    void testStrictTransportSecurity_data()
    {
        QTest::addColumn<bool>("announced");
        QTest::newRow("announced") << true;
        QTest::newRow("not announced") << false;
    }

    // Works in two phases. The first request runs while the server's authority is still trusted
    // and lets the client learn the policy, if one is announced; the second runs without that
    // trust and shows how the learned policy changes the outcome.
    void testStrictTransportSecurity()
    {
        QFETCH(bool, announced);
        ServerFixture<> f;
        QVERIFY(f.start(true));
        if (announced)
            f.server.setStrictTransportSecurity(3600);
        // Address literals are never strict-transport hosts: reach the server by name.
        QUrl url = f.server.url();
        url.setHost(QStringLiteral("localhost"));
        f.account->setUrl(url);
        f.account->setSslErrorHandler(new SslDialogErrorHandler);
        // Clears a policy left by a run that stopped before its last line, which would spoil the
        // "not announced" row.
        forgetPolicies(f.account);
        QCOMPARE(fetchStatus(f.account), 200);
        const auto policies = f.account->networkAccessManager()->strictTransportSecurityHosts();
        QCOMPARE(policies.size(), announced ? 1 : 0);

        // The server's authority is trusted no longer.
        f.account->setSslConfiguration(QSslConfiguration::defaultConfiguration());
        // The second request needs a new handshake: on a connection left open from the first one
        // the certificate would not be judged again.
        f.account->clearQNAMCache();
        DialogUser user;
        // This user would trust the certificate, so a status of 0 in the "announced" row can only
        // come from a refusal made without asking.
        user.answer = { true, true };
        user.install();
        LogCapture log(QStringLiteral("quillmere.gui.sslerrordialog"));
        QCOMPARE(fetchStatus(f.account), announced ? 0 : 200);
        QCOMPARE(user.shown, announced ? 0 : 1);
        QCOMPARE(log.contains(QStringLiteral("HSTS is active. Rejecting connection.")), announced);
        forgetPolicies(f.account);
    }

    // A link in the report leaves through the browser opener, which takes http and https only.
    void testReportLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << "https://cloud.example.org/help" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("relative") << "format.css" << false;
    }

    void testReportLinks()
    {
        QFETCH(QString, link);
        QFETCH(bool, opened);
        QList<QUrl> urls;
        // Captures a local list by reference, so the opener is reset before the first check: a
        // failing one would return and leave the reference dangling.
        Utility::setBrowserOpenerForTests([&urls](const QUrl &url) {
            urls.append(url);
            return true;
        });
        SslErrorDialog dialog(Account::create());
        // Sending the signal directly stands in for a click, so neither a shown window nor a
        // report with links is needed.
        emit dialog.errorsBrowser()->anchorClicked(QUrl(link));
        Utility::setBrowserOpenerForTests({});
        QCOMPARE(urls, opened ? QList<QUrl> { QUrl(link) } : QList<QUrl>());
        // With openLinks on, the text browser would follow the link itself as well, whatever the
        // opener decides.
        QVERIFY(!dialog.errorsBrowser()->openLinks());
    }

    void testHandlerWithoutListOrAccount()
    {
        SslDialogErrorHandler handler;
        DialogUser user;
        // The default answer is never used here; the hook only counts, so that a window opened by
        // mistake is noticed.
        user.install();
        // Announced before the call, because the test fails if the expected message does not
        // appear.
        QTest::ignoreMessage(QtCriticalMsg, "Certs parameter required but is NULL!");
        QVERIFY(!handler.handleErrors({ QSslError(QSslError::SelfSignedCertificate) }, {}, nullptr, Account::create()));
        QList<QSslCertificate> certs;
        QVERIFY(!handler.handleErrors({ QSslError(QSslError::SelfSignedCertificate) }, {}, &certs, AccountPtr()));
        QCOMPARE(user.shown, 0);
    }
};

// Supplies a main() with a QApplication, which the dialogs need, and runs the private slots in the
// order of their declaration.
QTEST_MAIN(TestSslErrorDialog)
#include "tst_sslerrordialog.moc"
