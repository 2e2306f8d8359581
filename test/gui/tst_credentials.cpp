// The tray program's credentials: the factory by auth type, the password dialog of
// user-and-password logins, the web-flow login with its keychain entries and the
// access manager that keeps the login to the account's own server.

#include "askhook.h"
#include "certificates.h"
#include "creds/credentialsfactory.h"
#include "creds/dummycredentials.h"
#include "creds/httpcredentialsgui.h"
#include "creds/webflowcredentials.h"
#include "logcapture.h"
#include "screenshot.h"
#include "serverfixture.h"
#include "testkeychain.h"
#include "theme.h"

#include <QAuthenticator>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QInputDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace TWC;

namespace {

// The id must not be empty: entryName passes it for current entries and an empty string for legacy
// ones, and the fetch tests need the two sets of names to differ.
const QString accountId = QStringLiteral("7");
const QString cloudUrl = QStringLiteral("https://cloud.example.org/nc");

// Every keychain read and write in these tests goes through this name, so seeded entries sit where
// the credentials classes look for them.
QString service()
{
    return Theme::instance()->appName();
}

// The keychain name of one entry of the login "alice" of the account at cloudUrl.
QString entryName(const QString &key, bool legacy)
{
    return AbstractCredentials::keychainKey(cloudUrl, key, legacy ? QString() : accountId);
}

// All three members hold PEM text as it is stored in the keychain, not parsed certificate or key
// objects.
struct LoginEntries {
    QByteArray certificate;
    QByteArray key;
    QList<QByteArray> caCertificates;
};

const LoginEntries &loginEntries()
{
    // The entries are built once, on first use, and then shared. Tests seed the keychain with
    // these bytes and later compare what was read with the same bytes, so generating them anew on
    // each call could break the match.
    static const LoginEntries entries = [] {
        // The client certificate is made with makeCa too. That is enough here because the tests
        // only store it and read it back; none presents it in a TLS handshake.
        const KeyAndCertificate client = Certificates::makeCa(QStringLiteral("alice-device"));
        const KeyAndCertificate ca1 = Certificates::makeCa(QStringLiteral("Extra CA one"));
        const KeyAndCertificate ca2 = Certificates::makeCa(QStringLiteral("Extra CA two"));
        return LoginEntries { client.certificatePem, client.privateKeyPem, { ca1.certificatePem, ca2.certificatePem } };
    }();
    return entries;
}

// Alternates between the two certificates: index 0 gives the first, 1 the second, 2 the first
// again. A list longer than two therefore holds duplicates, and these count as separate entries.
QByteArray caPem(int index)
{
    return loginEntries().caCertificates.at(index % 2);
}

// The names of every entry of the login with caCount CA certificates.
QStringList entryNames(bool legacy, int caCount)
{
    // The password entry must stay first, since testForgetting_data drops it with mid(1) to get
    // the names that survive a sign-out.
    QStringList names { entryName(QStringLiteral("alice"), legacy),
        entryName(QStringLiteral("alice_clientCertificatePEM"), legacy),
        entryName(QStringLiteral("alice_clientKeyPEM"), legacy) };
    // CA entries are numbered from 0 without gaps, so a caCount of 2 gives names ending in PEM0
    // and PEM1. With the three names above that makes five.
    for (int i = 0; i < caCount; ++i)
        names.append(entryName(QStringLiteral("alice_clientCaCertificatePEM") + QString::number(i), legacy));
    return names;
}

// Writes straight to the store, bypassing the credentials classes, so a fetch can be tested
// without relying on persist(). The names must match those of entryNames, which the tests use to
// work out what should be left.
void seedLogin(MemoryKeychainBackend &keychain, bool legacy, int caCount)
{
    keychain.setValue(service(), entryName(QStringLiteral("alice"), legacy), "app-pw");
    keychain.setValue(
        service(), entryName(QStringLiteral("alice_clientCertificatePEM"), legacy), loginEntries().certificate);
    keychain.setValue(service(), entryName(QStringLiteral("alice_clientKeyPEM"), legacy), loginEntries().key);
    for (int i = 0; i < caCount; ++i) {
        keychain.setValue(service(),
            entryName(QStringLiteral("alice_clientCaCertificatePEM") + QString::number(i), legacy), caPem(i));
    }
}

// Takes its list by value, so the caller's list keeps its order. Expected names are sorted because
// they are compared as whole lists with what the store's keys() returns.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// An account at cloudUrl whose login name "alice" is stored in its settings.
AccountPtr webFlowAccount(WebFlowCredentials *credentials)
{
    // The caller has to hold the returned pointer for as long as it uses the credentials, which
    // the tests never delete themselves.
    AccountPtr account = Account::create();
    account->setId(accountId);
    account->setUrl(QUrl(cloudUrl));
    account->setCredentials(credentials);
    // A default-constructed WebFlowCredentials has been told no user, so this setting is what lets
    // a fetch find the entries of "alice".
    account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("alice"));
    return account;
}

// Lets queued keychain jobs run until the store has been quiet for a while.
void settle(const MemoryKeychainBackend &keychain)
{
    // Starting at -1 forces at least one wait. If the count is 3, then 8, then still 8, the loop
    // ends after the second wait. A job that starts more than 50 ms after the previous one would
    // be missed, and a store that never goes quiet keeps the loop running.
    int last = -1;
    while (keychain.operationCount() != last) {
        last = keychain.operationCount();
        QTest::qWait(50);
    }
}

} // namespace

// Runs the credentials classes against an in-memory keychain and local test servers, with a hook
// answering dialogs in place of a user. Keychain tests seed or persist a login, wait for the
// signal and for the queued jobs to settle, and then compare the complete list of remaining entry
// names, so both missing and leftover entries show up. Network tests look at the header the server
// received or at what a challenge was answered with. The keychain and the dialog hook are set up
// and cleared around each data row, so rows do not depend on one another.
class TestCredentials : public QObject {
    Q_OBJECT

private:
    // Parent of the test servers' folders. It lives as long as the test object, so rows that use
    // the same folder name reuse the same folder one after another.
    QTemporaryDir _dir;
    TestKeychain _keychain;

private slots:
    void initTestCase()
    {
        // Sends QStandardPaths to separate test locations, so that a run does not touch the
        // settings of the user who starts it.
        QStandardPaths::setTestModeEnabled(true);
        // A failure here makes Qt Test skip all the test functions, so they can use _dir without
        // checking it again.
        QVERIFY(_dir.isValid());
    }

    // Qt Test calls this before every data row, not just once per function. The exact key lists
    // compared below depend on each row starting without entries from the one before.
    void init() { _keychain.install(); }

    void cleanup()
    {
        // The handlers capture locals of the test by reference, so one left in place would refer
        // to dead variables. Qt Test runs cleanup() even when a failed QVERIFY returns early,
        // which is why the reset is done here.
        AskHook::setHandler({});
        _keychain.remove();
    }

    void testFactory_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("authType");
        QTest::addColumn<bool>("warns");
        QTest::newRow("http") << "http"
                              << "http" << false;
        // An empty type counts as "http" and does so without a warning, unlike an unknown type.
        QTest::newRow("empty") << ""
                               << "http" << false;
        QTest::newRow("webflow") << "webflow"
                                 << "webflow" << false;
        QTest::newRow("dummy") << "dummy"
                               << "dummy" << false;
        // Types are matched by exact case, so "Http" falls back to the dummy credentials just as
        // an unknown word does.
        QTest::newRow("other letter case") << "Http"
                                           << "dummy" << true;
        QTest::newRow("unknown") << "shibboleth"
                                 << "dummy" << true;
    }

    void testFactory()
    {
        QFETCH(QString, type);
        QFETCH(QString, authType);
        QFETCH(bool, warns);
        // Has to exist before create() runs, as the warning is logged during that call.
        LogCapture log(QStringLiteral("quillmere.gui.credentials"));
        std::unique_ptr<AbstractCredentials> credentials(CredentialsFactory::create(type));
        QCOMPARE(credentials->authType(), authType);
        if (authType == QLatin1String("http"))
            QVERIFY(qobject_cast<HttpCredentialsGui *>(credentials.get()));
        // Checks both directions: the warning must appear for unknown types and must be absent for
        // the known ones.
        QCOMPARE(log.contains(QStringLiteral("Unknown credentials type: ") + type), warns);
    }

    void testRequestAppPasswordText_data()
    {
        // The base URLs come with and without a trailing slash, and the link must have exactly one
        // slash before index.php either way. The expected path depends on the server's major
        // version, and for version 10 the text is empty.
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("link");
        QTest::newRow("25") << "25.0.1"
                            << "https://c.example/nc"
                            << "https://c.example/nc/index.php/settings/user/security";
        QTest::newRow("13") << "13.0.0"
                            << "https://c.example/"
                            << "https://c.example/index.php/settings/user/security";
        QTest::newRow("12") << "12.0.3"
                            << "https://c.example/"
                            << "https://c.example/index.php/settings/personal#security";
        QTest::newRow("11") << "11.0.2"
                            << "https://c.example"
                            << "https://c.example/index.php/settings/user/security#security";
        QTest::newRow("10") << "10.0.0"
                            << "https://c.example/"
                            << "";
    }

    void testRequestAppPasswordText()
    {
        QFETCH(QString, version);
        QFETCH(QString, url);
        QFETCH(QString, link);
        AccountPtr account = Account::create();
        account->setUrl(QUrl(url));
        account->setServerVersion(version);
        // The function is static and the account has no credentials set, so the text can depend
        // only on the account, here its URL and version.
        const QString text = HttpCredentialsGui::requestAppPasswordText(account.data());
        if (link.isEmpty())
            QVERIFY(text.isEmpty());
        else
            QCOMPARE(text,
                QStringLiteral("<a href=\"%1\">Click here</a> to request an app password from the web interface.")
                    .arg(link));
    }

    // A rejected password is asked for again, with the one in use before in the field.
    void testPasswordDialog_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("accepted") << true;
        QTest::newRow("cancelled") << false;
    }

    void testPasswordDialog()
    {
        QFETCH(bool, accept);
        TestServer server(_dir.filePath(QStringLiteral("pw-server")));
        QVERIFY(server.start());
        // The "<" in the user name checks that the dialog label escapes it: the label has to show
        // "al&lt;ice", or the name could be taken for markup.
        auto *credentials = new HttpCredentialsGui(QStringLiteral("al<ice"), QStringLiteral("old-pw"), {}, {});
        AccountPtr account = makeAccount(server.url(), credentials);
        account->setId(accountId);
        account->setServerVersion(QStringLiteral("12.0.3"));
        account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("al<ice"));
        account->setDavUser(QStringLiteral("al<ice"));
        // Puts the credentials in the state after a rejected password: the old one is no longer in
        // use but is still offered in the dialog. The cancelled row relies on this when it expects
        // password() to be empty.
        credentials->invalidateToken();
        // The server asks for Basic authentication on its address.
        server.addScriptedReply(
            scripted("GET", QStringLiteral("/"), 401, {}, { { "WWW-Authenticate", "Basic realm=\"Quillmere\"" } }));

        QString label;
        QString prefilled;
        QLineEdit::EchoMode echo = QLineEdit::Normal;
        QString shot;
        // Stands in for the user when the dialog opens. The static_cast is valid only while the
        // password prompt is a QInputDialog. Values are copied into locals and checked after the
        // dialog has closed.
        AskHook::setHandler([&](QDialog &dialog) {
            auto &input = static_cast<QInputDialog &>(dialog);
            label = input.labelText();
            prefilled = input.textValue();
            echo = input.textEchoMode();
            // The new text is typed in the cancelled row as well, so that row also proves that
            // text entered before Cancel is dropped.
            input.setTextValue(QStringLiteral("new-pw"));
            shot = TestHelpers::saveScreenshot(
                input, accept ? QStringLiteral("password-dialog") : QStringLiteral("password-dialog-cancel"));
            const auto button = accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel;
            input.findChild<QDialogButtonBox *>()->button(button)->click();
            // The result has to agree with the button clicked above, as the hook's return value
            // stands for the outcome of the dialog.
            return accept ? int(QDialog::Accepted) : int(QDialog::Rejected);
        });

        // Created before askFromUser() so that no emission is missed.
        QSignalSpy asked(credentials, &AbstractCredentials::asked);
        credentials->askFromUser();
        QVERIFY(asked.wait(10000));
        // Gives a second, unwanted asked signal time to arrive before the count is checked.
        QTest::qWait(50);
        QCOMPARE(asked.count(), 1);
        QVERIFY(QFileInfo(shot).size() > 0);
        QVERIFY(label.contains(QStringLiteral("Username: al&lt;ice")));
        QVERIFY(label.contains(QStringLiteral("/index.php/settings/personal#security")));
        QCOMPARE(prefilled, QStringLiteral("old-pw"));
        QCOMPARE(echo, QLineEdit::Password);

        QCOMPARE(credentials->ready(), accept);
        QCOMPARE(credentials->password(), accept ? QStringLiteral("new-pw") : QString());
        // entryName() cannot be used here: it builds names for cloudUrl, while this account lives
        // at the test server's address.
        const QString key
            = AbstractCredentials::keychainKey(server.url().toString(), QStringLiteral("al<ice"), accountId);
        if (accept)
            QVERIFY(waitUntil([&] { return _keychain->value(service(), key) == "new-pw"; }));
        else
            QVERIFY(!_keychain->keys(service()).contains(key));
    }

    // A server that wants another way of logging in gets no password dialog.
    void testPasswordDialogOnlyForBasic()
    {
        TestServer server(_dir.filePath(QStringLiteral("flow-server")));
        QVERIFY(server.start());
        auto *credentials = new HttpCredentialsGui(QStringLiteral("alice"), QStringLiteral("pw"), {}, {});
        AccountPtr account = makeAccount(server.url(), credentials);
        account->setServerVersion(QStringLiteral("20.0.0"));
        // No Basic challenge is scripted for this server. The handler counts any dialog and
        // rejects it at once, so a wrongly opened one shows up as a failed comparison instead of
        // blocking the run.
        int dialogs = 0;
        AskHook::setHandler([&](QDialog &) {
            ++dialogs;
            return int(QDialog::Rejected);
        });
        QSignalSpy asked(credentials, &AbstractCredentials::asked);
        credentials->askFromUser();
        // The asked signal must come even though no dialog was shown, as that is how a caller
        // learns that asking is over.
        QVERIFY(asked.wait(10000));
        QCOMPARE(dialogs, 0);
    }

    // The keychain entries of a web-flow login as a fetch finds them, and what it leaves.
    void testWebFlowKeychainFetch_data()
    {
        QTest::addColumn<QString>("stored"); // "current", "legacy" or "none"
        QTest::addColumn<int>("caCount");
        QTest::addColumn<bool>("newWriteFails");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<QString>("left"); // which entries remain: "current", "legacy", "both" or "none"
        QTest::newRow("current entries") << "current" << 2 << false << true << "current";
        QTest::newRow("legacy entries only") << "legacy" << 2 << false << true << "current";
        QTest::newRow("legacy, no CA certificates") << "legacy" << 0 << false << true << "current";
        // When the new password entry cannot be written, the legacy entries must all stay, or the
        // only stored password would be lost. The login is still ready, because the password was
        // read from the legacy entry.
        QTest::newRow("legacy, the new password cannot be written") << "legacy" << 2 << true << true << "both";
        QTest::newRow("no password") << "none" << 0 << false << false << "none";
    }

    void testWebFlowKeychainFetch()
    {
        QFETCH(QString, stored);
        QFETCH(int, caCount);
        QFETCH(bool, newWriteFails);
        QFETCH(bool, ready);
        QFETCH(QString, left);
        if (stored != QLatin1String("none"))
            seedLogin(*_keychain, stored == QLatin1String("legacy"), caCount);
        // The fault covers only writes of the current password entry. Reading the legacy password
        // and writing the certificate entries still work.
        if (newWriteFails)
            _keychain->setFault(
                entryName(QStringLiteral("alice"), false), QKeychain::OtherError, MemoryKeychainBackend::Write);

        auto *credentials = new WebFlowCredentials;
        AccountPtr account = webFlowAccount(credentials);
        QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
        credentials->fetchFromKeychain();
        QVERIFY(fetched.wait());
        // Jobs that move legacy entries to their new names may still be queued when fetched
        // arrives, so the key list is compared only after the store is quiet.
        settle(*_keychain);

        QCOMPARE(fetched.count(), 1);
        QCOMPARE(credentials->ready(), ready);
        QCOMPARE(credentials->user(), QStringLiteral("alice"));
        if (ready) {
            QCOMPARE(credentials->password(), QStringLiteral("app-pw"));
            QCOMPARE(credentials->clientCertificate().toPem(), loginEntries().certificate);
            QVERIFY(!credentials->clientKey().isNull());
            QCOMPARE(credentials->caCertificates().size(), caCount);
        }
        // In the failed-write row both sets of five names are added and the unwritten current
        // password is taken out again, which leaves nine.
        QStringList expected;
        if (left == QLatin1String("current") || left == QLatin1String("both"))
            expected += entryNames(false, caCount);
        if (left == QLatin1String("legacy") || left == QLatin1String("both"))
            expected += entryNames(true, caCount);
        if (newWriteFails)
            expected.removeAll(entryName(QStringLiteral("alice"), false));
        QCOMPARE(_keychain->keys(service()), sorted(expected));
    }

    // Ten CA certificates are kept; the rest is cut off with a warning, and the password is still written.
    void testTooManyCaCertificates()
    {
        QList<QSslCertificate> cas;
        for (int i = 0; i < 12; ++i)
            cas.append(QSslCertificate(caPem(i)));
        // The algorithm has to match the kind of key that makeCa generates; with a wrong one
        // QSslKey would be null and no client key could be stored.
        auto *credentials = new WebFlowCredentials(QStringLiteral("alice"), QStringLiteral("app-pw"),
            QSslCertificate(loginEntries().certificate), QSslKey(loginEntries().key, QSsl::Ec), cas);
        AccountPtr account = webFlowAccount(credentials);
        {
            LogCapture log(QStringLiteral("quillmere.sync.credentials.webflow"));
            credentials->persist();
            settle(*_keychain);
            // Slots count from 0, so slot 10 is the eleventh certificate: slots 0 to 9 are
            // written, and the last two of the twelve are dropped.
            QVERIFY(log.contains(QStringLiteral("Maximum client CA cert count exceeded while writing slot 10")));
        }
        // Thirteen names in all: password, client certificate, client key and ten CA certificates.
        // Finding the password among them shows that the cut did not stop the rest of the writing.
        QCOMPARE(_keychain->keys(service()), sorted(entryNames(false, 10)));

        // A second object with the same URL, id and user reads the entries back, so the result
        // comes from the keychain and not from the memory of the first one.
        auto *reader = new WebFlowCredentials;
        AccountPtr second = webFlowAccount(reader);
        QSignalSpy fetched(reader, &AbstractCredentials::fetched);
        reader->fetchFromKeychain();
        QVERIFY(fetched.wait());
        QVERIFY(reader->ready());
        QCOMPARE(reader->caCertificates().size(), 10);
    }

    // Signing out keeps what a re-login needs; removing the account leaves nothing behind.
    void testForgetting_data()
    {
        QTest::addColumn<bool>("removal");
        QTest::addColumn<bool>("wipe");
        QTest::addColumn<QStringList>("left");
        // Everything but the password: the client certificate, its key and two CA certificates
        // stay after an ordinary sign-out.
        const QStringList certificates = entryNames(false, 2).mid(1);
        QTest::newRow("sign-out") << false << false << certificates;
        QTest::newRow("sign-out after a remote wipe request") << false << true << QStringList();
        QTest::newRow("account removed") << true << false << QStringList();
    }

    void testForgetting()
    {
        QFETCH(bool, removal);
        QFETCH(bool, wipe);
        QFETCH(QStringList, left);
        seedLogin(*_keychain, false, 2);
        auto *credentials = new WebFlowCredentials;
        AccountPtr account = webFlowAccount(credentials);
        QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
        // The login is loaded first so that the later checks for not ready and an empty password
        // test the forgetting, not an object that never had a login.
        credentials->fetchFromKeychain();
        QVERIFY(fetched.wait());
        settle(*_keychain);
        // The flag has to be set before the data is forgotten, because it changes what
        // forgetSensitiveData() deletes: with it the certificate entries go too.
        if (wipe)
            account->setRemoteWipeRequested_HACK();

        if (removal)
            credentials->forgetForRemoval();
        else
            credentials->forgetSensitiveData();
        // Deletions run as queued jobs, so the store is compared only once they have finished.
        settle(*_keychain);
        QVERIFY(!credentials->ready());
        QVERIFY(credentials->password().isEmpty());
        QCOMPARE(_keychain->keys(service()), sorted(left));
    }

    // The login goes to the account's own scheme, host and port only, and not on a request marked to go without it.
    void testWebFlowAuthorization_data()
    {
        QTest::addColumn<bool>("foreign");
        QTest::addColumn<bool>("marked");
        QTest::addColumn<bool>("throughAccount");
        QTest::addColumn<bool>("authorized");
        QTest::newRow("own server") << false << false << true << true;
        QTest::newRow("own server, marked credential-free") << false << true << true << false;
        QTest::newRow("other server") << true << false << true << false;
        // Skips sendRawRequest() to show that the access manager itself holds the login back from
        // another server, without help from the account.
        QTest::newRow("other server, straight through the access manager") << true << false << false << false;
        QTest::newRow("own server, straight through the access manager") << false << false << false << true;
    }

    void testWebFlowAuthorization()
    {
        QFETCH(bool, foreign);
        QFETCH(bool, marked);
        QFETCH(bool, throughAccount);
        QFETCH(bool, authorized);
        TestServer own(_dir.filePath(QStringLiteral("own")));
        TestServer other(_dir.filePath(QStringLiteral("other")));
        QVERIFY(own.start());
        QVERIFY(other.start());
        auto *credentials = new WebFlowCredentials(QStringLiteral("alice"), QStringLiteral("app-pw"));
        AccountPtr account = makeAccount(own.url(), credentials);
        TestServer &target = foreign ? other : own;

        QNetworkRequest request;
        // Marks the request to go without the login. The only marked row sends to the account's
        // own server, where the login would otherwise be added, so the missing header must come
        // from the mark.
        if (marked)
            request.setAttribute(QNetworkRequest::User, true);
        const QUrl url = urlAt(target, QStringLiteral("/status.php"));
        QNetworkReply *reply = nullptr;
        if (throughAccount) {
            reply = account->sendRawRequest("GET", url, request);
        } else {
            request.setUrl(url);
            reply = account->networkAccessManager()->get(request);
        }
        // Connecting after the request was sent is early enough, because the reply finishes
        // through the event loop, which does not run again before wait().
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait());
        reply->deleteLater();
        // Reads what the server actually received, so a header added at any stage on the client
        // side is seen. A request without the header is expected to give an empty value.
        const QByteArray header = lastRequest(target).header("Authorization");
        QCOMPARE(header, authorized ? QByteArray("Basic " + QByteArray("alice:app-pw").toBase64()) : QByteArray());
    }

    // A challenge is answered once until a reply shows the login good, and never for another server.
    void testChallengeAnsweredOnce()
    {
        TestServer own(_dir.filePath(QStringLiteral("own")));
        TestServer other(_dir.filePath(QStringLiteral("other")));
        QVERIFY(own.start());
        QVERIFY(other.start());
        auto *credentials = new WebFlowCredentials(QStringLiteral("alice"), QStringLiteral("app-pw"));
        AccountPtr account = makeAccount(own.url(), credentials);
        QNetworkAccessManager *qnam = account->networkAccessManager();
        // Emits the signal by hand, so no server has to send a real 401. The authenticator is a
        // local that is read right after the emit, so this works only if the slot runs directly. A
        // result of ":" means that neither user nor password was filled in.
        const auto challenge = [&](QNetworkReply *reply) {
            QAuthenticator authenticator;
            emit qnam->authenticationRequired(reply, &authenticator);
            return QString(authenticator.user() + QLatin1Char(':') + authenticator.password());
        };

        QNetworkReply *foreign = account->sendRawRequest("GET", urlAt(other, QStringLiteral("/status.php")));
        QVERIFY(!challenge(foreign).contains(QStringLiteral("app-pw")));
        // The two challenges that follow come before the event loop runs again, so the reply
        // cannot finish in between. The first gets the login; the second gets nothing, as being
        // asked again suggests the login was refused, and repeating it could go on endlessly.
        QNetworkReply *reply = account->sendRawRequest("GET", urlAt(own, QStringLiteral("/status.php")));
        QCOMPARE(challenge(reply), QStringLiteral("alice:app-pw"));
        QCOMPARE(challenge(reply), QStringLiteral(":"));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait());
        // The finished reply has shown the login to be good, which resets the limit, so a later
        // challenge is answered again.
        QCOMPARE(challenge(reply), QStringLiteral("alice:app-pw"));
        foreign->deleteLater();
        reply->deleteLater();
    }
};

// The password dialog is a widget, so the tests need the application object that QTEST_MAIN
// creates. The moc include after it is required because a class with Q_OBJECT is defined in this
// source file.
QTEST_MAIN(TestCredentials)
#include "tst_credentials.moc"
