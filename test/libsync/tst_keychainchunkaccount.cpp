/*
 * Runs the keychain chunk jobs against a test store and checks the exact entry names they use. A
 * name is built from the application name, the key, a chunk number after the first entry, the
 * account URL and the account id. The account made in init() supplies URL and id, and
 * initTestCase() sets the application name once, so changing either breaks the names the tests
 * spell out.
 */
#include "account.h"
#include "creds/keychainchunk.h"
#include "testkeychain.h"
#include "theme.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTest>

using namespace TWC;

class TestKeychainChunkAccount : public QObject
{
    Q_OBJECT

    TestKeychain _store;
    AccountPtr _account;

    QString service() const { return Theme::instance()->appName(); }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setApplicationName(QStringLiteral("VeldoraTest"));
    }

    void init()
    {
        _store.install();
        _account = Account::create();
        // The URL is set without a trailing slash, yet the entry names carry one: "/sub" shows up
        // as "/sub/" before ":3".
        _account->setUrl(QUrl(QStringLiteral("https://cloud.example/sub")));
        _account->setId(QStringLiteral("3"));
    }

    void cleanup()
    {
        _store.remove();
        _account.clear();
    }

    void testRoundTripWithAccountKeys()
    {
        // 2049 bytes no longer fit in one entry, so this needs two and the read has to join them.
        const QByteArray value(2049, 'v');
        auto write = new KeychainChunk::WriteJob(_account.data(), QStringLiteral("alice_clientKeyPEM"), value);
        QVERIFY(write->exec());
        // The lists are compared in order; ".1:" stands before ":" because '.' sorts below ':'.
        QCOMPARE(_store->keys(service()), (QStringList{QStringLiteral("VeldoraTest_alice_clientKeyPEM.1:https://cloud.example/sub/:3"),
                                              QStringLiteral("VeldoraTest_alice_clientKeyPEM:https://cloud.example/sub/:3")}));

        auto read = new KeychainChunk::ReadJob(_account.data(), QStringLiteral("alice_clientKeyPEM"), false);
        // The result is fetched after exec(), so the job must not delete itself; the test does it
        // below.
        read->setAutoDelete(false);
        QVERIFY(read->exec());
        QCOMPARE(read->binaryData(), value);
        delete read;

        auto del = new KeychainChunk::DeleteJob(_account.data(), QStringLiteral("alice_clientKeyPEM"), false);
        QVERIFY(del->exec());
        QVERIFY(_store->keys(service()).isEmpty());
    }

    void testMigrationReadsOlderKeys()
    {
        // Older names stop after the URL, without the ":3" of this account.
        _store->setValue(service(), QStringLiteral("VeldoraTest_bob:https://cloud.example/sub/"), "old-part-");
        _store->setValue(service(), QStringLiteral("VeldoraTest_bob.1:https://cloud.example/sub/"), "two");

        auto current = new KeychainChunk::ReadJob(_account.data(), QStringLiteral("bob"), false);
        QVERIFY(!current->exec());
        QCOMPARE(current->error(), QKeychain::EntryNotFound);

        // With true as last argument the job also finds names without the id, for the first entry
        // and for ".1".
        auto migrating = new KeychainChunk::ReadJob(_account.data(), QStringLiteral("bob"), true);
        migrating->setAutoDelete(false);
        QVERIFY(migrating->exec());
        QCOMPARE(migrating->binaryData(), QByteArray("old-part-two"));
        delete migrating;

        auto del = new KeychainChunk::DeleteJob(_account.data(), QStringLiteral("bob"), true);
        QVERIFY(del->exec());
        QVERIFY(_store->keys(service()).isEmpty());
    }

    void testAppNameNamesOnlyTheFirstReadChunk()
    {
        // Only the unnumbered entry is stored under "Other"; ".1" keeps the application's own
        // name.
        _store->setValue(service(), QStringLiteral("Other_carol:https://cloud.example/sub/:3"), "first-");
        _store->setValue(service(), QStringLiteral("VeldoraTest_carol.1:https://cloud.example/sub/:3"), "second");
        auto read = new KeychainChunk::ReadJob(_account.data(), QStringLiteral("carol"), false);
        read->setAppName(QStringLiteral("Other"));
        read->setAutoDelete(false);
        QVERIFY(read->exec());
        QCOMPARE(read->binaryData(), QByteArray("first-second"));
        delete read;
    }

    void testShorterValueLeavesNoStaleChunks()
    {
        QVERIFY((new KeychainChunk::WriteJob(_account.data(), QStringLiteral("k"), QByteArray(5000, 'a')))->exec());
        QCOMPARE(_store->keys(service()).size(), 3);
        QVERIFY((new KeychainChunk::WriteJob(_account.data(), QStringLiteral("k"), "short"))->exec());
        // Entries left from the 5000 bytes would be joined on behind "short", so the value read
        // back shows them.
        auto read = new KeychainChunk::ReadJob(_account.data(), QStringLiteral("k"), false);
        read->setAutoDelete(false);
        QVERIFY(read->exec());
        QCOMPARE(read->binaryData(), QByteArray("short"));
        delete read;
    }
};

QTEST_GUILESS_MAIN(TestKeychainChunkAccount)
#include "tst_keychainchunkaccount.moc"
