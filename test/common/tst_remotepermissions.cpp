/*
 * Checks how RemotePermissions turns server letters into a set, stores it as a database value and
 * reads it back, and how two extra properties change the parsed result. Qt Test runs each slot
 * once per row of the slot with the same name plus "_data", and QFETCH picks up the columns by
 * name. Most expectations are written as database values, so a change to that format affects
 * nearly the whole suite.
 */
#include "remotepermissions.h"

#include <QStandardPaths>
#include <QTest>

using namespace TWC;
using Algo = RemotePermissions::MountedPermissionAlgorithm;

class TestRemotePermissions : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void nullAndEmptySets()
    {
        // A null set and an empty set must stay distinct in storage: null is written as an empty
        // byte array, empty as a single space, and each reads back as what it was.
        RemotePermissions none;
        QVERIFY(none.isNull());
        QCOMPARE(none.toDbValue(), QByteArray());
        QVERIFY(RemotePermissions::fromDbValue(QByteArray()).isNull());

        RemotePermissions empty = RemotePermissions::fromServerString(QString(), Algo::KeepMountedFlags, QMap<QString, QString>());
        QVERIFY(!empty.isNull());
        QCOMPARE(empty.toDbValue(), QByteArray(" "));
        const auto back = RemotePermissions::fromDbValue(" ");
        QVERIFY(!back.isNull());
        QCOMPARE(back, empty);

        // Clearing the last permission leaves an empty set, not a null one.
        RemotePermissions p;
        p.setPermission(RemotePermissions::CanWrite);
        p.unsetPermission(RemotePermissions::CanWrite);
        QVERIFY(!p.isNull());
        QCOMPARE(p.toDbValue(), QByteArray(" "));
    }

    void serverLetters_data()
    {
        QTest::addColumn<QString>("letters");
        QTest::addColumn<QByteArray>("db");
        // Input order is lost, as output follows the fixed order shown in the "all" row: RGDNVW
        // becomes GWDNVR.
        QTest::newRow("table order") << "RGDNVW" << QByteArray("GWDNVR");
        // Letters are case-sensitive, so "g" is dropped while "G" is kept.
        QTest::newRow("unknown letters ignored") << "g1GxK" << QByteArray("GK");
        QTest::newRow("repeats count once") << "GGGWW" << QByteArray("GW");
        QTest::newRow("all") << "GWDNVCKRSMm" << QByteArray("GWDNVCKRSMm");
    }
    void serverLetters()
    {
        QFETCH(QString, letters);
        QFETCH(QByteArray, db);
        const auto p = RemotePermissions::fromServerString(letters, Algo::KeepMountedFlags, QMap<QString, QString>());
        QCOMPARE(p.toDbValue(), db);
        QCOMPARE(RemotePermissions::fromDbValue(db), p);
        QCOMPARE(p.toString(), QString::fromLatin1(db));
    }

    void mountedFlags_data()
    {
        QTest::addColumn<int>("algorithm");
        QTest::addColumn<QVariant>("mountRoot"); // invalid: property absent
        QTest::addColumn<QByteArray>("db");
        // With FromMountRootProperty the property alone decides: the M in "SRM" is replaced by m
        // unless the value is "true".
        QTest::newRow("absent") << int(Algo::FromMountRootProperty) << QVariant() << QByteArray("RSm");
        QTest::newRow("true") << int(Algo::FromMountRootProperty) << QVariant("true") << QByteArray("RSM");
        QTest::newRow("false") << int(Algo::FromMountRootProperty) << QVariant("false") << QByteArray("RSm");
        QTest::newRow("keep, absent") << int(Algo::KeepMountedFlags) << QVariant() << QByteArray("RSM");
        QTest::newRow("keep, true") << int(Algo::KeepMountedFlags) << QVariant("true") << QByteArray("RSM");
        QTest::newRow("keep, false") << int(Algo::KeepMountedFlags) << QVariant("false") << QByteArray("RSM");
    }
    void mountedFlags()
    {
        QFETCH(int, algorithm);
        QFETCH(QVariant, mountRoot);
        QFETCH(QByteArray, db);
        QVariantMap variants;
        QMap<QString, QString> strings;
        // An invalid variant leaves both maps empty, which tests a missing key rather than an
        // empty value. Both map types must give the same result.
        if (mountRoot.isValid()) {
            variants.insert("is-mount-root", mountRoot);
            strings.insert("is-mount-root", mountRoot.toString());
        }
        QCOMPARE(RemotePermissions::fromServerString("SRM", Algo(algorithm), variants).toDbValue(), db);
        QCOMPARE(RemotePermissions::fromServerString("SRM", Algo(algorithm), strings).toDbValue(), db);
    }

    void shareAttributes_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("canRead");
        // The value goes in unquoted, so it parses as a JSON boolean.
        const QString download = R"({"scope":"permissions","key":"download","value":%1})";
        QTest::newRow("download false") << "[" + download.arg("false") + "]" << false;
        QTest::newRow("download true") << "[" + download.arg("true") + "]" << true;
        QTest::newRow("no value") << R"([{"scope":"permissions","key":"download"}])" << true;
        // Scope and key must both match; the first two objects each miss one, so their false is
        // skipped and the third decides.
        QTest::newRow("after other objects") << R"([{"scope":"x","key":"download","value":false},{"scope":"permissions","key":"y","value":false},)"
                + download.arg("false") + "]"
                                             << false;
        QTest::newRow("first match decides") << "[" + download.arg("true") + "," + download.arg("false") + "]" << true;
        // Input that is not a JSON array leaves the read permission from "G" in place.
        QTest::newRow("not an array") << download.arg("false") << true;
        QTest::newRow("garbage") << "{[" << true;
    }
    void shareAttributes()
    {
        QFETCH(QString, json);
        QFETCH(bool, canRead);
        const auto p = RemotePermissions::fromServerString("GW", Algo::KeepMountedFlags, QMap<QString, QString> { { "share-attributes", json } });
        QCOMPARE(p.hasPermission(RemotePermissions::CanRead), canRead);
        QVERIFY(p.hasPermission(RemotePermissions::CanWrite));
    }
};

// Runs without a GUI application; the moc include below is needed because the Q_OBJECT class is
// defined in a .cpp file.
QTEST_GUILESS_MAIN(TestRemotePermissions)
#include "tst_remotepermissions.moc"
