// Certificate errors of an account: the handler decides, approved certificates are
// kept, refused ones are not offered again; over real TLS to the test server.

#include "abstractnetworkjob.h"
#include "account.h"
#include "networkjobs.h"
#include "serverfixture.h"
#include "sslcertificatetrust.h"
#include "theme.h"

#include <QNetworkReply>
#include <QPointer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace TWC;

namespace {

// Serves as both script and record for one TestHandler. A test fills in accept, trust,
// trustErrorCertificates and during before the errors arrive, then reads calls and seen. The
// handler only points at it, so a test can change its mind between two requests, but the object
// has to outlive the handler's last call.
struct Decision
{
    int calls = 0;
    bool accept = false;
    QList<QSslCertificate> trust; // appended to the certificates to keep
    bool trustErrorCertificates = false; // append the certificates of the errors too
    // Overwritten by each call, so it holds the errors of the latest round, while calls keeps
    // adding up.
    QList<QSslError> seen;
    std::function<void()> during; // runs inside the handler
};

class TestHandler : public AbstractSslErrorHandler
{
public:
    // The decision is borrowed and must not be null, since handleErrors uses it unchecked. The
    // deleted flag is optional and has to outlive the handler, whose destructor writes to it.
    explicit TestHandler(Decision *decision, bool *deleted = nullptr)
        : _decision(decision)
        , _deleted(deleted)
    {
    }
    ~TestHandler() override
    {
        if (_deleted)
            *_deleted = true;
    }
    // The order matters to the tests: the call is recorded first, certs is filled next, then
    // during runs, and accept is read last. Certificates are appended even when the answer is a
    // refusal, so the caller has to weigh both results.
    bool handleErrors(QList<QSslError> errors, const QSslConfiguration &, QList<QSslCertificate> *certs, AccountPtr) override
    {
        ++_decision->calls;
        _decision->seen = errors;
        certs->append(_decision->trust);
        if (_decision->trustErrorCertificates) {
            // Appends once per error, so a certificate reported with two errors goes in twice.
            for (const QSslError &error : errors)
                certs->append(error.certificate());
        }
        if (_decision->during)
            _decision->during();
        return _decision->accept;
    }

private:
    Decision *_decision;
    bool *_deleted;
};

// A reply that records what is ignored; errors are handed in directly.
class FakeReply : public QNetworkReply
{
public:
    FakeReply() { setUrl(QUrl(QStringLiteral("https://cloud.example.org/status.php"))); }
    void abort() override { }
    // Returning -1 means there is nothing to read; the tests care only about the error handling.
    qint64 readData(char *, qint64) override { return -1; }
    QList<QSslError> ignored;
    int ignoreCalls = 0;

protected:
    // The ignoreSslErrors overload that takes a list is not virtual and forwards to this hook, so
    // overriding it here catches that call. The overload without arguments does not come through
    // here and would not be counted.
    void ignoreSslErrorsImplementation(const QList<QSslError> &errors) override
    {
        ++ignoreCalls;
        ignored = errors;
    }
};

// Unreadable PEM gives a null certificate rather than an error, which is why initTestCase checks
// the results.
QSslCertificate certificate(const QString &commonName)
{
    return QSslCertificate(clientCertificateOfNewCa(commonName).certificatePem);
}

} // namespace

// Works at two levels. The first tests send requests through an account to a TLS server; the later
// ones hand made-up errors straight to SslCertificateTrust with a FakeReply, which allows error
// lists and timings that a real handshake would not readily produce.
class TestSslErrors : public QObject
{
    Q_OBJECT

    QTemporaryDir _root;
    // Declared after _root so that it is destroyed first, while the directory it was given still
    // exists.
    std::unique_ptr<TestServer> _server;
    QSslCertificate _a, _b;

    // An empty url means the shared server. With a null decision the account is left without a
    // handler. Callers declare the Decision before the account, so that it is still there when the
    // account goes.
    AccountPtr newAccount(Decision *decision, const QUrl &url = QUrl())
    {
        AccountPtr account = makeAccount(url.isEmpty() ? _server->url() : url,
            new SilentHttpCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        if (decision)
            account->setSslErrorHandler(new TestHandler(decision));
        return account;
    }

private slots:
    void initTestCase()
    {
        // Comes first so that standard paths point to test locations before the server or an
        // account might look them up.
        QStandardPaths::setTestModeEnabled(true);
        _server = std::make_unique<TestServer>(_root.path());
        _server->setTls(true);
        QVERIFY(_server->start());
        _a = certificate(QStringLiteral("a"));
        _b = certificate(QStringLiteral("b"));
        // The two must differ, because the later tests tell rejections apart by certificate. If
        // this fails, Qt Test runs none of the test functions.
        QVERIFY(!_a.isNull() && !_b.isNull() && _a != _b);
    }

    void testUnknownCertificateNeedsTheHandler()
    {
        // No handler: the connection fails, nothing is accepted on the quiet.
        AccountPtr bare = newAccount(nullptr);
        // Has to be set before the request. It also acts as a check: the test fails if the warning
        // never appears.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("called without valid SSL error handler for account")));
        QCOMPARE(fetchStatus(bare), 0);

        Decision decision;
        AccountPtr account = newAccount(&decision);
        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);
        QCOMPARE(fetchStatus(account), 0);
        QCOMPARE(decision.calls, 1);
        QVERIFY(!decision.seen.isEmpty());

        // Refused: not offered again until the rejections are reset.
        QCOMPARE(fetchStatus(account), 0);
        // Still 1, so the second failure came from the remembered refusal and not from a new
        // question.
        QCOMPARE(decision.calls, 1);
        // Without this reset the handler would not be asked, and setting accept to true would have
        // no effect.
        account->resetRejectedCertificates();
        decision.accept = true;
        QCOMPARE(fetchStatus(account), 200);
        QCOMPARE(decision.calls, 2);
        // The handler said yes but added nothing to certs, so there is nothing to keep and no
        // reason to save.
        QVERIFY(account->approvedCerts().isEmpty()); // accepted for this request only
        QCOMPARE(saved.count(), 0);
    }

    void testApprovedCertificatesAreKept()
    {
        Decision decision;
        decision.accept = true;
        AccountPtr account = newAccount(&decision);
        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);
        // The spy is already listening, so the single save counted below covers this call as well.
        account->setApprovedCerts({_a});
        decision.trust = {_a, _b};
        QCOMPARE(fetchStatus(account), 200);
        // The list starts as a; the handler adds a and b, which gives three entries with a
        // repeated.
        QCOMPARE(account->approvedCerts(), QList<QSslCertificate>({_a, _a, _b})); // appended, not merged
        QCOMPARE(saved.count(), 1);
        QCOMPARE(saved.first().first().value<AccountPtr>(), account);
    }

    // A self-signed server certificate: the handler sees it in the errors and may keep it.
    void testSelfSignedLeaf()
    {
        QTemporaryDir root;
        // A server of its own, so that the shared one keeps its certificate for the other tests.
        TestServer server(root.path());
        const QSslCertificate leaf = useSelfSignedCertificate(server);
        QVERIFY(server.start());

        Decision decision;
        decision.accept = true;
        decision.trustErrorCertificates = true;
        AccountPtr account = newAccount(&decision, server.url());
        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);
        QCOMPARE(fetchStatus(account), 200);
        QCOMPARE(decision.calls, 1);
        bool selfSigned = false;
        // One certificate can bring several errors, and each has to name the leaf. An empty list
        // would pass this loop unnoticed, but selfSigned would then stay false and fail the test.
        for (const QSslError &error : std::as_const(decision.seen)) {
            QCOMPARE(error.certificate(), leaf);
            selfSigned |= error.error() == QSslError::SelfSignedCertificate;
        }
        QVERIFY(selfSigned);
        QVERIFY(!account->approvedCerts().isEmpty());
        // Uses contains and not an exact list, because the handler appends the leaf once per
        // error.
        QVERIFY(account->approvedCerts().contains(leaf));
        QCOMPARE(saved.count(), 1);
    }

    void testHandlerReplacement()
    {
        Decision decision;
        bool firstDeleted = false;
        bool secondDeleted = false;
        {
            AccountPtr account = newAccount(nullptr);
            auto *first = new TestHandler(&decision, &firstDeleted);
            account->setSslErrorHandler(first);
            // Replacing a handler deletes the old one, so passing the same pointer must be
            // recognised; otherwise the account would keep a deleted object.
            account->setSslErrorHandler(first); // the same again changes nothing
            QVERIFY(!firstDeleted);
            account->setSslErrorHandler(new TestHandler(&decision, &secondDeleted));
            QVERIFY(firstDeleted);
            QVERIFY(!secondDeleted);
            account->setTrustCertificates(true);
            QVERIFY(account->trustCertificates());
        }
        // The end of the block drops the account, and its current handler goes with it. The flags
        // live outside the block so that the destructor can still write to them.
        QVERIFY(secondDeleted); // owned by the account
    }

    void testDecisions_data()
    {
        QTest::addColumn<QList<int>>("rejectedFirst"); // certificates (0 = a, 1 = b) refused in an earlier round
        QTest::addColumn<QList<int>>("errors");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<int>("handlerCalls");
        QTest::addColumn<bool>("ignored");
        // Accept is true here, yet the errors are not ignored: with only known refusals the
        // handler is never asked.
        QTest::newRow("both rejected") << QList<int>{0, 1} << QList<int>{0, 1} << true << 0 << false;
        // One new certificate is enough to ask again, and a yes then covers the whole list,
        // including the certificate refused earlier.
        QTest::newRow("one rejected, one new") << QList<int>{0} << QList<int>{0, 1} << true << 1 << true;
        QTest::newRow("empty error list") << QList<int>() << QList<int>() << true << 0 << false;
        QTest::newRow("refused") << QList<int>() << QList<int>{0} << false << 1 << false;
        QTest::newRow("accepted") << QList<int>() << QList<int>{0, 1} << true << 1 << true;
    }

    void testDecisions()
    {
        QFETCH(QList<int>, rejectedFirst);
        QFETCH(QList<int>, errors);
        QFETCH(bool, accept);
        QFETCH(int, handlerCalls);
        QFETCH(bool, ignored);
        const QList<QSslCertificate> certs{_a, _b};
        auto errorsFor = [&certs](const QList<int> &which) {
            QList<QSslError> result;
            for (int i : which)
                result.append(QSslError(QSslError::SelfSignedCertificate, certs[i]));
            return result;
        };

        AccountPtr account = Account::create();
        account->setUrl(QUrl(QStringLiteral("https://cloud.example.org/")));
        SslCertificateTrust trust;
        Decision decision;
        trust.setSslErrorHandler(new TestHandler(&decision));
        // In this round accept still has its default of false, so the certificates are refused and
        // remembered. The counter is then cleared so that handlerCalls refers to the second round
        // alone.
        if (!rejectedFirst.isEmpty()) {
            FakeReply earlier;
            trust.handleSslErrors(&earlier, errorsFor(rejectedFirst), account, {});
            QCOMPARE(trust.rejectedCerts().size(), rejectedFirst.size());
            decision.calls = 0;
        }

        decision.accept = accept;
        FakeReply reply;
        trust.handleSslErrors(&reply, errorsFor(errors), account, {});
        QCOMPARE(decision.calls, handlerCalls);
        // One call with the full list is expected, not one call per error.
        QCOMPARE(reply.ignoreCalls, ignored ? 1 : 0);
        if (ignored)
            QCOMPARE(reply.ignored.size(), errors.size());
    }

    void testRefusedTwiceIsKeptOnce()
    {
        AccountPtr account = Account::create();
        SslCertificateTrust trust;
        Decision decision;
        trust.setSslErrorHandler(new TestHandler(&decision));
        const QSslError errorA(QSslError::SelfSignedCertificate, _a);
        const QSslError errorB(QSslError::HostNameMismatch, _b);
        FakeReply first, second;
        trust.handleSslErrors(&first, {errorA}, account, {});
        trust.handleSslErrors(&second, {errorA, errorB, errorA}, account, {}); // b is new: asked again
        QCOMPARE(decision.calls, 2);
        // The second round brings a, b, a. The a from the first round is not added again, nor is
        // its repeat within the list, so only b joins, in order of first refusal.
        QCOMPARE(trust.rejectedCerts(), QList<QSslCertificate>({_a, _b}));
    }

    // The reply may go while the handler runs (a dialog's event loop): nothing is recorded.
    void testReplyGoneDuringHandler()
    {
        AccountPtr account = Account::create();
        SslCertificateTrust trust;
        Decision decision;
        decision.accept = true;
        decision.trust = {_a};
        auto *reply = new FakeReply;
        // Deletes the reply while handleSslErrors is still working with it. The handler then
        // returns true with _a to keep, so an approval would be recorded if the vanished reply
        // went unnoticed.
        decision.during = [reply] { delete reply; };
        trust.setSslErrorHandler(new TestHandler(&decision));
        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);
        trust.handleSslErrors(reply, {QSslError(QSslError::SelfSignedCertificate, _a)}, account, {});
        QCOMPARE(decision.calls, 1);
        QVERIFY(trust.approvedCerts().isEmpty());
        QVERIFY(trust.rejectedCerts().isEmpty());
        QCOMPARE(saved.count(), 0);
    }

    // The job's time-out does not run while the handler decides.
    void testTimerHeldDuringHandler()
    {
        AccountPtr account = Account::create();
        SslCertificateTrust trust;
        Decision decision;
        QTimer timer;
        timer.setInterval(1000);
        timer.start();
        FakeReply reply;
        // The property is the only link between the reply and the timer, so its name and the
        // QTimer pointer type must match what handleSslErrors looks up.
        reply.setProperty("timer", QVariant::fromValue(&timer));
        // Starts as true so that the test fails if the handler never runs.
        bool activeDuring = true;
        decision.during = [&] { activeDuring = timer.isActive(); };
        trust.setSslErrorHandler(new TestHandler(&decision));
        trust.handleSslErrors(&reply, {QSslError(QSslError::SelfSignedCertificate, _a)}, account, {});
        QVERIFY(!activeDuring);
        // The handler refused here, so the timer has to resume after a no as well.
        QVERIFY(timer.isActive());
    }

    void testDefaultConfiguration()
    {
        AccountPtr account = Account::create();
        const QSslConfiguration created = account->getOrCreateSslConfig();
        QVERIFY(!created.testSslOption(QSsl::SslOptionDisableSessionTickets));
        QVERIFY(!created.testSslOption(QSsl::SslOptionDisableSessionSharing));
        // Qt sets this option by default, so the check shows that the account cleared it.
        QVERIFY(!created.testSslOption(QSsl::SslOptionDisableSessionPersistence));
        QCOMPARE(created.ocspStaplingEnabled(), Theme::instance()->enableStaplingOCSP());
        // Asking for a configuration must not store one; sslConfiguration stays null until
        // setSslConfiguration is called.
        QVERIFY(account->sslConfiguration().isNull()); // not stored

        QSslConfiguration mine = QSslConfiguration::defaultConfiguration();
        // A depth of 3 differs from Qt's default of 0, so the comparison below cannot be met by a
        // plain default configuration.
        mine.setPeerVerifyDepth(3);
        account->setSslConfiguration(mine);
        QCOMPARE(account->getOrCreateSslConfig(), mine);
    }
};

// Provides an application object without a GUI, which the network requests and the timer need.
QTEST_GUILESS_MAIN(TestSslErrors)
#include "tst_sslerrors.moc"
