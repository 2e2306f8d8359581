#include "accessmanager.h"
#include "cookiejar.h"
#include "testfiles.h"

#include <QDataStream>
#include <QFile>
#include <QNetworkCookie>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

namespace {
QNetworkCookie makeCookie(const QByteArray &name, const QDateTime &expiry)
{
    QNetworkCookie cookie(name, "value-" + name);
    cookie.setDomain(QStringLiteral("cloud.example"));
    cookie.setPath(QStringLiteral("/"));
    cookie.setSecure(true);
    cookie.setHttpOnly(true);
    if (expiry.isValid())
        cookie.setExpirationDate(expiry);
    return cookie;
}
}

class TestCookieJar : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
    }

    void testRoundTrip()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("not/yet/there/cookies0.db"));
        const QDateTime tomorrow = QDateTime::currentDateTimeUtc().addDays(1);
        {
            CookieJar jar;
            jar.setAllCookies({makeCookie("session", QDateTime()), makeCookie("persist", tomorrow),
                makeCookie("soon", QDateTime::currentDateTimeUtc().addSecs(2)), makeCookie("old", tomorrow.addDays(-3))});
            QVERIFY(jar.save(file));
        }
        // Session cookies are login secrets too; the file is for its owner only.
        const QFileDevice::Permissions perms = QFile::permissions(file);
        QVERIFY(perms.testFlag(QFileDevice::ReadOwner) && perms.testFlag(QFileDevice::WriteOwner));
        QVERIFY(!(perms & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther)));

        QTest::qWait(2100); // "soon" expires in between
        CookieJar restored;
        QVERIFY(restored.restore(file));
        const QList<QNetworkCookie> cookies = restored.allCookies();
        QCOMPARE(cookies.size(), 1);
        QCOMPARE(cookies.first().name(), QByteArray("persist"));
        QCOMPARE(cookies.first().value(), QByteArray("value-persist"));
        QVERIFY(cookies.first().isSecure());
        QVERIFY(cookies.first().isHttpOnly());
        QCOMPARE(cookies.first().expirationDate().toSecsSinceEpoch(), tomorrow.toSecsSinceEpoch());
    }

    void testFileFormat()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("c.db"));
        CookieJar jar;
        jar.setAllCookies({makeCookie("session", QDateTime())});
        QVERIFY(jar.save(file));
        QCOMPARE(TestFiles::readFile(file), QByteArray::fromHex("0000001700000000")); // version 23, no records
    }

    void testRestoreEdgeCases()
    {
        QTemporaryDir dir;
        CookieJar jar;
        jar.setAllCookies({makeCookie("keep", QDateTime::currentDateTimeUtc().addDays(1))});
        QVERIFY(!jar.restore(dir.filePath(QStringLiteral("missing.db"))));
        QCOMPARE(jar.allCookies().size(), 1);

        // Another version empties the jar.
        const QString other = dir.filePath(QStringLiteral("v22.db"));
        {
            QFile f(other);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QDataStream s(&f);
            s << qint32(22) << qint32(1) << makeCookie("x", QDateTime::currentDateTimeUtc().addDays(1)).toRawForm();
        }
        QVERIFY(jar.restore(other));
        QVERIFY(jar.allCookies().isEmpty());

        // Unparsable records are skipped; a count larger than the records stops at the end.
        const QString broken = dir.filePath(QStringLiteral("broken.db"));
        {
            QFile f(broken);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QDataStream s(&f);
            s << qint32(23) << qint32(1000) << QByteArray("=") << makeCookie("good", QDateTime::currentDateTimeUtc().addDays(1)).toRawForm();
        }
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("CookieJar: Unable to parse saved cookie:"));
        QVERIFY(jar.restore(broken));
        QCOMPARE(jar.allCookies().size(), 1);
        QCOMPARE(jar.allCookies().first().name(), QByteArray("good"));
    }

    void testClearSessionCookies()
    {
        CookieJar jar;
        jar.setAllCookies({makeCookie("session", QDateTime()), makeCookie("persist", QDateTime::currentDateTimeUtc().addDays(1))});
        jar.clearSessionCookies();
        QCOMPARE(jar.allCookies().size(), 1);
        QCOMPARE(jar.allCookies().first().name(), QByteArray("persist"));
    }

    void testParseEtag_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("etag");
        QTest::newRow("weak quoted gzip") << QByteArray("W/\"abc-gzip\"") << QByteArray("abc");
        QTest::newRow("quoted") << QByteArray("\"abc\"") << QByteArray("abc");
        QTest::newRow("plain") << QByteArray("abc") << QByteArray("abc");
        QTest::newRow("single quote char") << QByteArray("\"") << QByteArray("\"");
        QTest::newRow("gzip twice") << QByteArray("a-gzipb-gzip") << QByteArray("ab");
    }

    void testParseEtag()
    {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, etag);
        QCOMPARE(parseEtag(header.constData()), etag);
        QVERIFY(parseEtag(nullptr).isEmpty());
    }

    void testRequestId()
    {
        const QByteArray a = AccessManager::generateRequestId();
        QCOMPARE(a.size(), 36);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")).match(QString::fromLatin1(a)).hasMatch());
        QVERIFY(a != AccessManager::generateRequestId());
    }
};

QTEST_GUILESS_MAIN(TestCookieJar)
#include "tst_cookiejar.moc"
