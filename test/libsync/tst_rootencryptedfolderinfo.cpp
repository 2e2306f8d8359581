// The record of a folder's top-level encrypted folder.

#include "rootencryptedfolderinfo.h"

#include <QTest>

using namespace TWC;

class TestRootEncryptedFolderInfo : public QObject
{
    Q_OBJECT

private slots:
    void testCreateRootPath_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("topLevel");
        QTest::addColumn<QString>("expected");
        // A leading slash on one side only does not matter for the comparison: "/a/b" and "a/b"
        // are the same folder, and the top-level folder itself gives "/".
        QTest::newRow("same folder, one leading slash") << "/a/b" << "a/b" << "/";
        QTest::newRow("same folder") << "a/b" << "a/b" << "/";
        // Any other folder gets the top-level path back just as it was passed, with or without its
        // leading slash.
        QTest::newRow("nested, slash kept") << "a/b/c" << "/a/b" << "/a/b";
        QTest::newRow("nested, no slash") << "/a/b/c" << "a/b" << "a/b";
        // "a" and "A" are two folders, so this is not the "/" case.
        QTest::newRow("case counts") << "a" << "A" << "A";
    }

    void testCreateRootPath()
    {
        QFETCH(QString, current);
        QFETCH(QString, topLevel);
        QFETCH(QString, expected);
        QCOMPARE(RootEncryptedFolderInfo::createRootPath(current, topLevel), expected);
    }

    void testKeysSet()
    {
        QVERIFY(!RootEncryptedFolderInfo().keysSet());
        // Keys count as set only with both keys and the checksums. This line leaves out the
        // checksums, the next one the decryption key.
        QVERIFY(!RootEncryptedFolderInfo(QStringLiteral("/a"), "enc", "dec").keysSet());
        QVERIFY(!RootEncryptedFolderInfo(QStringLiteral("/a"), "enc", {}, {"sum"}).keysSet());
        QVERIFY(RootEncryptedFolderInfo(QStringLiteral("/a"), "enc", "dec", {"sum"}).keysSet());
    }

    void testDefault()
    {
        const RootEncryptedFolderInfo made;
        const RootEncryptedFolderInfo reference = RootEncryptedFolderInfo::makeDefault();
        QCOMPARE(made.path, QStringLiteral("/"));
        QCOMPARE(made.path, reference.path);
        QCOMPARE(made.keyForEncryption, reference.keyForEncryption);
        QCOMPARE(made.keyForDecryption, reference.keyForDecryption);
        QCOMPARE(made.keyChecksums, reference.keyChecksums);
        QCOMPARE(made.counter, reference.counter);
        // Checked against fixed values as well, since two equal defaults could both be wrong.
        QVERIFY(made.keyForEncryption.isEmpty() && made.keyChecksums.isEmpty() && made.counter == 0);
    }
};

QTEST_GUILESS_MAIN(TestRootEncryptedFolderInfo)
#include "tst_rootencryptedfolderinfo.moc"
