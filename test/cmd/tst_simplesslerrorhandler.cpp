// The console client's certificate decisions: a table of trust and approvals, then
// over real TLS to the test server with a certificate nobody vouches for.

#include "account.h"
#include "debuglines.h"
#include "httpcredentialstext.h"
#include "serverfixture.h"
#include "simplesslerrorhandler.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

class TestSimpleSslErrorHandler : public QObject
{
    Q_OBJECT

    QList<QSslCertificate> _certs; // a, b

    QList<QSslCertificate> pick(const QList<int> &which) const
    {
        QList<QSslCertificate> out;
        for (int i : which)
            out.append(_certs.at(i));
        return out;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        TestLog::enableDebugLines("quillmere.cmd.sslerrorhandler");
        for (const char *name : {"a", "b"}) {
            const KeyAndCertificate made = Certificates::makeCa(QString::fromLatin1(name));
            QVERIFY(made.isValid());
            _certs.append(QSslCertificate(made.certificatePem));
        }
        QVERIFY(_certs.at(0) != _certs.at(1));
    }

    void testDecisions_data()
    {
        QTest::addColumn<bool>("trust");
        QTest::addColumn<QList<int>>("approved"); // 0 = a, 1 = b
        QTest::addColumn<QList<int>>("errors"); // the certificate of each error
        QTest::addColumn<bool>("accepted");
        QTest::newRow("trusted: every certificate") << true << QList<int>() << QList<int>{0, 1} << true;
        QTest::newRow("trusted: no errors") << true << QList<int>() << QList<int>() << true;
        QTest::newRow("approved twice over") << false << QList<int>{0} << QList<int>{0, 0} << true;
        QTest::newRow("one of two not approved") << false << QList<int>{0} << QList<int>{0, 1} << false;
        QTest::newRow("nothing approved") << false << QList<int>() << QList<int>{1} << false;
        QTest::newRow("another certificate approved") << false << QList<int>{1} << QList<int>{0} << false;
        QTest::newRow("no errors") << false << QList<int>() << QList<int>() << true;
    }

    void testDecisions()
    {
        QFETCH(bool, trust);
        QFETCH(QList<int>, approved);
        QFETCH(QList<int>, errors);
        QFETCH(bool, accepted);
        AccountPtr account = Account::create();
        account->setTrustCertificates(trust);
        account->setApprovedCerts(pick(approved));
        QList<QSslError> sslErrors;
        for (const QSslCertificate &cert : pick(errors))
            sslErrors.append(QSslError(QSslError::SelfSignedCertificate, cert));

        QList<QSslCertificate> certs;
        SimpleSslErrorHandler handler;
        QCOMPARE(handler.handleErrors(sslErrors, QSslConfiguration(), &certs, account), accepted);
        QCOMPARE(certs, pick(errors)); // in the order of the errors, refused ones too
    }

    void testMissingParameters()
    {
        SimpleSslErrorHandler handler;
        const QList<QSslError> errors{QSslError(QSslError::SelfSignedCertificate, _certs.at(0))};
        QList<QSslCertificate> certs;
        QTest::ignoreMessage(QtDebugMsg, "account and certs parameters are required!");
        QVERIFY(!handler.handleErrors(errors, QSslConfiguration(), &certs, AccountPtr()));
        QVERIFY(certs.isEmpty());
        AccountPtr account = Account::create();
        account->setTrustCertificates(true);
        QTest::ignoreMessage(QtDebugMsg, "account and certs parameters are required!");
        QVERIFY(!handler.handleErrors(errors, QSslConfiguration(), nullptr, account));
    }

    // Set up as the console client does: with --trust the connection goes on, without it it fails.
    void testOverTls_data()
    {
        QTest::addColumn<bool>("trust");
        QTest::addColumn<bool>("approvedBefore");
        QTest::addColumn<int>("status");
        QTest::newRow("refused") << false << false << 0;
        QTest::newRow("--trust") << true << false << 200;
        QTest::newRow("approved before") << false << true << 200;
    }

    void testOverTls()
    {
        QFETCH(bool, trust);
        QFETCH(bool, approvedBefore);
        QFETCH(int, status);
        QTemporaryDir root;
        TestServer server(root.path());
        const QSslCertificate serverCert = useSelfSignedCertificate(server);
        QVERIFY(server.start());

        AccountPtr account = Account::create();
        auto *credentials = new HttpCredentialsText(QStringLiteral("alice"), QStringLiteral("secret"));
        account->setCredentials(credentials);
        credentials->setTrustSsl(trust);
        account->setUrl(server.url());
        account->setSslErrorHandler(new SimpleSslErrorHandler);
        account->setTrustCertificates(trust);
        if (approvedBefore)
            account->setApprovedCerts({serverCert});

        QCOMPARE(fetchStatus(account), status);
        QCOMPARE(account->approvedCerts().contains(serverCert), status == 200);
    }
};

QTEST_GUILESS_MAIN(TestSimpleSslErrorHandler)
#include "tst_simplesslerrorhandler.moc"
