// The account's app password in the keychain (the real keyring, and an
// in-memory one for faults), the revocation of its app token and the
// direct-editing apps, against the test server.

#include "account.h"
#include "capabilities.h"
#include "creds/abstractcredentials.h"
#include "logcapture.h"
#include "serverfixture.h"
#include "testkeychain.h"
#include "theme.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace TWC;

namespace {

// The tests look entries up in the in-memory keychain under this service name, so it has to equal
// the one the account writes with; otherwise keys() and value() would find nothing.
const QString service()
{
    return Theme::instance()->appName();
}

// An account whose login name (the credentials' user) is not its user id.
AccountPtr makeAccount(const QString &id = QStringLiteral("acc1"))
{
    AccountPtr account = Account::create();
    account->setUrl(QUrl(QStringLiteral("https://cloud.example.org/")));
    account->setId(id);
    account->setDavUser(QStringLiteral("alice"));
    account->setCredentials(new FixedLoginCredentials(QStringLiteral("alice@example.org"), QStringLiteral("pw")));
    return account;
}

// Rebuilds the key under which the account is expected to store its app password, from the
// address, the fixed user part and the account id. It reads the id at the time of the call, so a
// test that changes the id has to do so before asking for the key.
QString appPasswordKey(const AccountPtr &account)
{
    return AbstractCredentials::keychainKey(account->url().toString(), QStringLiteral("alice_app-password"), account->id());
}

// Starts one lookup and returns the password the account announces. The marker text stands for a
// missing signal, which keeps a timeout apart from the empty string that a missing entry or a
// failed read gives. wait() only counts signals that arrive while it runs, so the answer has to
// come through the event loop and not from within the call.
QString retrieve(const AccountPtr &account)
{
    QSignalSpy retrieved(account.data(), &Account::appPasswordRetrieved);
    account->retrieveAppPassword();
    if (!retrieved.wait(10000))
        return QStringLiteral("<no answer>");
    return retrieved.first().first().toString();
}

// Runs the event loop until the in-memory keychain has seen `count` operations and delivered them.
void settle(const MemoryKeychainBackend &keychain, int count)
{
    // The count runs on through the whole test, so callers pass the total so far and not the
    // number of new operations. A timeout here only leaves this helper; the test goes on and fails
    // at its own checks.
    QTRY_COMPARE_WITH_TIMEOUT(keychain.operationCount(), count, 5000);
    // The count can reach its target before the account has handled the result, so the loop gets
    // further turns to deliver what is still queued.
    QTest::qWait(0);
    QCoreApplication::processEvents();
}

} // namespace

// Each test builds its own account and drives it through the event loop. The in-memory keychain is
// in place by default; a test that wants the system keyring switches over in its first line.
class TestAccountAppServices : public QObject
{
    Q_OBJECT

    TestKeychain _keychain;

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Runs before each test function and each data row, so the operation count starts at zero, as
    // the exact counts below require.
    void init() { _keychain.install(); }
    void cleanup() { _keychain.remove(); }

    // The real keyring: a non-ASCII password comes back as written, under the user id's
    // key (the login name differs), and is gone after the delete.
    void appPasswordRoundTripsThroughTheKeyring()
    {
        // Takes out the in-memory keychain that init() has just installed, so the calls below
        // reach the system keyring.
        KeychainBackend::setInstance(nullptr);
        // The time in the id gives this run a key of its own, so an entry left over from an
        // aborted run cannot be mistaken for the one written here.
        AccountPtr account = makeAccount(QStringLiteral("keyring-%1").arg(QDateTime::currentMSecsSinceEpoch()));
        const QString password = QString::fromUtf8("pässwörd ✓ 密码");
        // The capture has to exist before the write, because the test learns how the write and the
        // delete ended from their log lines.
        LogCapture log({}, LogCapture::allDebugRules());
        account->writeAppPasswordOnce(password);
        // Waiting for either outcome ends the wait as soon as the keyring has answered. The next
        // check then tells success from failure and prints the whole log if the write failed.
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("appPassword stored in keychain"))
                || log.contains(QStringLiteral("Unable to store appPassword")), 10000);
        QVERIFY2(log.contains(QStringLiteral("appPassword stored in keychain")), qPrintable(log.formatted().join(QLatin1Char('\n'))));
        QCOMPARE(retrieve(account), password);

        account->deleteAppPassword();
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("appPassword deleted from keychain")), 10000);
        // An empty string, not the marker from retrieve(), shows that a lookup without an entry is
        // still answered.
        QCOMPARE(retrieve(account), QString());
        // The capture covers the write, both lookups and the delete, and none of their lines may
        // contain the password.
        for (const QString &line : log.formatted())
            QVERIFY2(!line.contains(password), qPrintable(line));
    }

    // The keyring answers after the account is gone: nothing may use what went with it.
    void accountGoneBeforeTheKeyringAnswers()
    {
        KeychainBackend::setInstance(nullptr);
        // The delays run 0, 2, 4 up to 18 ms, and the account pointer goes out of scope at the end
        // of each round, so the account is dropped at ten different stages of the two requests.
        for (int delay = 0; delay < 20; delay += 2) {
            AccountPtr account = makeAccount();
            account->retrieveAppPassword();
            account->deleteAppPassword();
            QTest::qWait(delay); // the requests are on their way
        }
        // Leaves time for late answers to arrive while the test is still running. There is nothing
        // to compare: a callback that touches a destroyed account would show up as a crash.
        QTest::qWait(500);
    }

    // Follows the flag behind "once": it is set when a write finishes, not when it starts, and a
    // finished delete clears it. The expected totals are 2 after the two writes, still 2 after the
    // ignored call, 3 after the delete and 4 after the last write.
    void writeOnce()
    {
        AccountPtr account = makeAccount();
        // Two calls before the first write finished both write.
        account->writeAppPasswordOnce(QStringLiteral("one"));
        account->writeAppPasswordOnce(QStringLiteral("two"));
        settle(*_keychain, 2);
        // Both writes used the same key, so one entry is left and it holds the later password.
        QCOMPARE(_keychain->keys(service()), QStringList{appPasswordKey(account)});
        QCOMPARE(_keychain->value(service(), appPasswordKey(account)), QByteArray("two"));
        // After a finished write, nothing.
        account->writeAppPasswordOnce(QStringLiteral("three"));
        // Gives a wrongly started third write the chance to be counted before the total is
        // checked.
        QCoreApplication::processEvents();
        QCOMPARE(_keychain->operationCount(), 2);
        // After a finished delete, the next call writes again.
        account->deleteAppPassword();
        settle(*_keychain, 3);
        QVERIFY(_keychain->keys(service()).isEmpty());
        account->writeAppPasswordOnce(QStringLiteral("four"));
        settle(*_keychain, 4);
        QCOMPARE(_keychain->value(service(), appPasswordKey(account)), QByteArray("four"));
    }

    // A call that is turned down must not set the written flag either, or the last call, made once
    // the id is there, would be skipped.
    void writeNeedsAnIdAndAPassword()
    {
        AccountPtr account = makeAccount(QString());
        account->writeAppPasswordOnce(QStringLiteral("secret"));
        account->writeAppPasswordOnce(QString());
        QCoreApplication::processEvents();
        QCOMPARE(_keychain->operationCount(), 0);
        // The id has to be set before appPasswordKey() is called below, since it is part of the
        // key.
        account->setId(QStringLiteral("acc1"));
        account->writeAppPasswordOnce(QStringLiteral("secret"));
        settle(*_keychain, 1);
        QCOMPARE(_keychain->value(service(), appPasswordKey(account)), QByteArray("secret"));
    }

    // A failed write is logged and not tried again in this run.
    void failedWriteIsNotRetried()
    {
        AccountPtr account = makeAccount();
        // The fault is limited to writes of this one key.
        _keychain->setFault(appPasswordKey(account), QKeychain::AccessDenied, MemoryKeychainBackend::Write);
        // Has to be announced before the write; the test also fails if the warning never comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Unable to store appPassword in keychain")));
        account->writeAppPasswordOnce(QStringLiteral("secret"));
        settle(*_keychain, 1);
        account->writeAppPasswordOnce(QStringLiteral("secret"));
        QCoreApplication::processEvents();
        // The failed write counts as one operation and the second call adds none, so a failure
        // sets the written flag just as a success does.
        QCOMPARE(_keychain->operationCount(), 1);
    }

    // Both faults give an empty password on retrieval; they differ in the line the delete logs,
    // since a missing entry is not reported as a failed delete.
    void retrieveAndDeleteFailures_data()
    {
        QTest::addColumn<QKeychain::Error>("fault");
        QTest::addColumn<QString>("deleteLog");
        QTest::newRow("no entry") << QKeychain::EntryNotFound << QStringLiteral("no appPassword entry found");
        QTest::newRow("denied") << QKeychain::AccessDenied << QStringLiteral("Unable to delete appPassword from keychain");
    }

    void retrieveAndDeleteFailures()
    {
        QFETCH(QKeychain::Error, fault);
        QFETCH(QString, deleteLog);
        AccountPtr account = makeAccount();
        // With a value stored, the empty answer below can only come from the fault and not from an
        // empty keychain.
        _keychain->setValue(service(), appPasswordKey(account), "stored");
        // No operation is named, so the fault hits the lookup, the write and the delete alike.
        _keychain->setFault(appPasswordKey(account), fault);
        QCOMPARE(retrieve(account), QString());

        LogCapture log({}, LogCapture::allDebugRules());
        account->writeAppPasswordOnce(QStringLiteral("x")); // fails too, but sets the written flag
        account->deleteAppPassword();
        // The three operations are the lookup, the failed write and the failed delete.
        settle(*_keychain, 3);
        QVERIFY(log.contains(deleteLog));
        // Every finished delete clears the written flag.
        _keychain->clearFaults();
        account->writeAppPasswordOnce(QStringLiteral("again"));
        // A fourth operation shows that the failed delete cleared the flag; had it stayed set, the
        // call would have done nothing and the count would stay at 3.
        settle(*_keychain, 4);
        QCOMPARE(_keychain->value(service(), appPasswordKey(account)), QByteArray("again"));
    }

    // The account has an id and a user but no address, and the delete must then not reach the
    // keychain at all.
    void deleteWithoutAddress()
    {
        AccountPtr account = Account::create();
        account->setId(QStringLiteral("acc1"));
        account->setDavUser(QStringLiteral("alice"));
        account->deleteAppPassword();
        QCoreApplication::processEvents();
        QCOMPARE(_keychain->operationCount(), 0);
    }

    // Refused credentials look for the app password before they are reported.
    void invalidCredentialsRetrieveTheAppPassword()
    {
        AccountPtr account = makeAccount();
        _keychain->setValue(service(), appPasswordKey(account), "from-keychain");
        QSignalSpy retrieved(account.data(), &Account::appPasswordRetrieved);
        QSignalSpy invalid(account.data(), &Account::invalidCredentials);
        account->handleInvalidCredentials();
        // The signal is emitted within the call, while the password arrives later through the
        // event loop, so a slot on invalidCredentials cannot count on having it yet.
        QCOMPARE(invalid.count(), 1);
        QVERIFY(retrieved.wait(5000));
        QCOMPARE(retrieved.first().first().toString(), QStringLiteral("from-keychain"));
    }

    void deleteAppToken_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("expectedLog");
        QTest::addColumn<bool>("revoked");
        // The expected text stops before the port, which is not fixed. The other row logs in with
        // the login password, which the server refuses to revoke with 403.
        QTest::newRow("app password") << QStringLiteral("app-pw") << QStringLiteral("AppToken for user:  \"alice@127.0.0.1:") << true;
        QTest::newRow("login password") << QStringLiteral("secret-pw") << QStringLiteral("AppToken remove failed for user: ") << false;
    }

    void deleteAppToken()
    {
        QFETCH(QString, password);
        QFETCH(QString, expectedLog);
        QFETCH(bool, revoked);
        ServerFixture<> fx;
        QVERIFY(fx.start());
        fx.server.addAppPassword(QStringLiteral("alice"), QStringLiteral("app-pw"));
        fx.account->setCredentials(new FixedLoginCredentials(QStringLiteral("alice"), password));
        LogCapture log({}, LogCapture::allDebugRules());
        fx.account->deleteAppToken();
        // Both outcomes log a line with this word, so the wait ends on either and the next check
        // decides which one it was.
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("AppToken")), 10000);
        QVERIFY2(log.contains(expectedLog), qPrintable(log.formatted().join(QLatin1Char('\n'))));
        if (!revoked)
            QVERIFY(log.contains(QStringLiteral(" with code:  403")));
        const LoggedRequest request = lastRequest(fx.server);
        QCOMPARE(request.method, QByteArray("DELETE"));
        QCOMPARE(request.target, QByteArray("/ocs/v2.php/core/apppassword"));
        QCOMPARE(request.header("OCS-APIREQUEST"), QByteArray("true"));
        // After a successful revocation the server's list is empty; after the refusal the password
        // added above must still be in it.
        QCOMPARE(fx.server.appPasswords(QStringLiteral("alice")).isEmpty(), revoked);
    }

    void fetchDirectEditors()
    {
        ServerFixture<> fx;
        QVERIFY(fx.start());
        // Either argument missing is enough to send nothing, so each call leaves out one of them.
        fx.account->fetchDirectEditors(QUrl(), QStringLiteral("etag"));
        fx.account->fetchDirectEditors(QUrl(QStringLiteral("https://x/")), QString());
        // Gives a request sent by mistake time to reach the server before its list is checked.
        QTest::qWait(50);
        QVERIFY(fx.server.requests().isEmpty());

        // The request still goes to the test server, as the target checked below shows, so the
        // address given here is not where it is sent.
        fx.account->fetchDirectEditors(QUrl(QStringLiteral("https://x/")), QStringLiteral("etag"));
        const QMimeType markdown = QMimeDatabase().mimeTypeForName(QStringLiteral("text/markdown"));
        // Takes the capabilities afresh on each poll, as the editors only appear once the reply is
        // in. The returned pointer may outlive the local copy because the editors are children of
        // the account.
        auto editorFor = [&fx](const QMimeType &type) {
            Capabilities caps = fx.account->capabilities();
            return caps.getDirectEditorForMimetype(type);
        };
        QTRY_VERIFY_WITH_TIMEOUT(editorFor(markdown), 10000);
        Capabilities caps = fx.account->capabilities();
        QCOMPARE(caps.getDirectEditorForMimetype(markdown)->id(), QStringLiteral("text"));
        QCOMPARE(caps.getDirectEditorForOptionalMimetype(QMimeDatabase().mimeTypeForName(QStringLiteral("text/plain")))->name(),
            QStringLiteral("Text"));
        const LoggedRequest request = lastRequest(fx.server);
        QVERIFY(request.target.startsWith("/ocs/v2.php/apps/files/api/v1/directEditing"));
        QCOMPARE(request.header("OCS-APIREQUEST"), QByteArray("true"));
    }

    // Of the four entries, the one without a name and the one without an id are dropped, while an
    // empty list of types is accepted.
    void directEditorEntries()
    {
        AccountPtr account = makeAccount();
        const QJsonObject editors{
            {QStringLiteral("noname"), QJsonObject{{QStringLiteral("id"), QStringLiteral("noname")}, {QStringLiteral("mimetypes"), QJsonArray{QStringLiteral("text/csv")}}}},
            {QStringLiteral("noid"), QJsonObject{{QStringLiteral("name"), QStringLiteral("No id")}}},
            {QStringLiteral("bare"), QJsonObject{{QStringLiteral("id"), QStringLiteral("bare")}, {QStringLiteral("name"), QStringLiteral("Bare")}, {QStringLiteral("mimetypes"), QJsonArray{}}}},
            {QStringLiteral("office"), QJsonObject{{QStringLiteral("id"), QStringLiteral("office")}, {QStringLiteral("name"), QStringLiteral("Office")},
                {QStringLiteral("mimetypes"), QJsonArray{QStringLiteral("application/vnd.oasis.opendocument.text")}},
                {QStringLiteral("optionalMimetypes"), QJsonArray{QStringLiteral("text/csv")}}}}};
        // Wraps the editors in the ocs and data levels of a server reply, which the slot unpacks.
        const QJsonDocument document(QJsonObject{{QStringLiteral("ocs"), QJsonObject{{QStringLiteral("data"), QJsonObject{{QStringLiteral("editors"), editors}}}}}});
        // The slot is found by its name at run time, so the spelling has to match exactly; a
        // mismatch makes invokeMethod return false. In the same thread the call is direct, and the
        // editors exist when it returns.
        QVERIFY(QMetaObject::invokeMethod(account.data(), "slotDirectEditingRecieved", Q_ARG(QJsonDocument, document)));

        QStringList ids;
        for (const DirectEditor *editor : account->findChildren<DirectEditor *>())
            ids.append(editor->id());
        // The check is about which editors exist, not about the order in which they were created.
        ids.sort();
        QCOMPARE(ids, (QStringList{QStringLiteral("bare"), QStringLiteral("office")}));
        const QMimeDatabase db;
        Capabilities caps = account->capabilities();
        // Two entries name text/csv: "noname" as a main type, but it was dropped, and "office"
        // only as an optional one. The main lookup therefore finds nothing and the optional lookup
        // finds "office".
        QVERIFY(!caps.getDirectEditorForMimetype(db.mimeTypeForName(QStringLiteral("text/csv"))));
        QCOMPARE(caps.getDirectEditorForOptionalMimetype(db.mimeTypeForName(QStringLiteral("text/csv")))->id(), QStringLiteral("office"));
    }
};

QTEST_GUILESS_MAIN(TestAccountAppServices)
#include "tst_accountappservices.moc"
