// Logins from netrc files: entries, the default entry, malformed files, the home
// folder's file and the warning about a file that others can read.

#include "debuglines.h"
#include "netrcparser.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

namespace {

// "machine=login:password" per entry, in machine order; the default entry as "*=...".
QStringList entriesOf(const NetrcParser &parser, const QStringList &machines)
{
    QStringList out;
    for (const QString &machine : machines) {
        const NetrcCredentials entry = parser.entryForMachine(machine);
        if (entry != NetrcCredentials())
            out << machine + QLatin1Char('=') + entry.first + QLatin1Char(':') + entry.second;
    }
    return out;
}

} // namespace

class TestNetrcParser : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    QString writeNetrc(const QByteArray &content, QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner)
    {
        const QString path = _dir.filePath(QStringLiteral("netrc"));
        QFile::remove(path);
        if (!TestFiles::writeFile(path, content) || !QFile::setPermissions(path, permissions))
            return QString();
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        TestLog::enableDebugLines("quillmere.cmd.netrc");
    }

    void testParse_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("parsed");
        QTest::addColumn<QStringList>("entries"); // for the machines a, b and x
        QTest::addColumn<QString>("dangling"); // a keyword left without its value
        QTest::newRow("one machine") << QByteArray("machine a login u password p") << true << QStringList{"a=u:p"} << QString();
        QTest::newRow("the last entry of a machine wins")
            << QByteArray("machine a login u1 password p1 machine a login u2 password p2") << true << QStringList{"a=u2:p2"} << QString();
        QTest::newRow("no login, no entry") << QByteArray("machine a password p") << false << QStringList() << QString();
        QTest::newRow("default entry") << QByteArray("default login d password q machine a login u password p") << true
                                       << QStringList{"a=u:p", "b=d:q", "x=d:q"} << QString();
        QTest::newRow("default at the end") << QByteArray("machine a login u password p default login d password q")
                                            << true << QStringList{"a=u:p", "b=d:q", "x=d:q"} << QString();
        QTest::newRow("white space of any kind") << QByteArray("\n\t  machine\ta\n\n\nlogin  u\r\npassword\t\tp\n\n")
                                                 << true << QStringList{"a=u:p"} << QString();
        QTest::newRow("last keyword without value") << QByteArray("machine a login u password") << true
                                                    << QStringList{"a=u:"} << QStringLiteral("password");
        QTest::newRow("machine without value") << QByteArray("machine a login u password p machine") << true
                                               << QStringList{"a=u:p"} << QStringLiteral("machine");
        QTest::newRow("other keywords are skipped with their value")
            << QByteArray("machine a account x login u password p") << true << QStringList{"a=u:p"} << QString();
        QTest::newRow("keywords are case-sensitive") << QByteArray("Machine b machine a login u password p") << true
                                                     << QStringList{"a=u:p"} << QString();
        QTest::newRow("login before any machine is dropped") << QByteArray("login u password p machine a login v")
                                                             << true << QStringList{"a=v:"} << QString();
        QTest::newRow("machine names are exact") << QByteArray("machine A login u password p") << true << QStringList() << QString();
        // Quotes are no syntax of this format: they belong to the token.
        QTest::newRow("quotes are part of the token") << QByteArray("machine a login \"u\" password \"p q\" x") << true
                                                      << QStringList{"a=\"u\":\"p"} << QString();
        QTest::newRow("utf-8") << QByteArray("machine a login \xc3\xa4nne password \xe2\x82\xac") << true
                               << QStringList{QString::fromUtf8("a=\xc3\xa4nne:\xe2\x82\xac")} << QString();
        QTest::newRow("only white space") << QByteArray(" \n\t ") << false << QStringList() << QString();
        QTest::newRow("empty file") << QByteArray() << false << QStringList() << QString();
        QTest::newRow("default without login") << QByteArray("default password q") << true
                                               << QStringList{"a=:q", "b=:q", "x=:q"} << QString();
        QTest::newRow("binary garbage") << QByteArray("\x00\xff\xfe machine\x00 a", 14) << false << QStringList() << QStringLiteral("a");
    }

    void testParse()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, parsed);
        QFETCH(QStringList, entries);
        const QString path = writeNetrc(content);
        QVERIFY(!path.isEmpty());
        QFETCH(QString, dangling);
        if (!dangling.isEmpty())
            QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("error fetching value for \"%1\"").arg(dangling)));
        NetrcParser parser(path);
        QCOMPARE(parser.parse(), parsed);
        QCOMPARE(entriesOf(parser, {"a", "b", "x"}), entries);
    }

    void testMissingFile()
    {
        NetrcParser parser(_dir.filePath(QStringLiteral("none")));
        QVERIFY(!parser.parse());
        QCOMPARE(parser.entryForMachine(QStringLiteral("a")), NetrcCredentials());
    }

    // A folder cannot be read as a file.
    void testUnreadable()
    {
        NetrcParser parser(_dir.path());
        QVERIFY(!parser.parse());
    }

    void testHomeFolderFile()
    {
        QTemporaryDir home;
        const QByteArray oldHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(home.path()));
        QVERIFY(TestFiles::writeFile(home.filePath(QStringLiteral(".netrc")), "machine h login u password p"));
        QVERIFY(QFile::setPermissions(home.filePath(QStringLiteral(".netrc")), QFile::ReadOwner | QFile::WriteOwner));
        NetrcParser parser;
        const bool parsed = parser.parse();
        qputenv("HOME", oldHome);
        QVERIFY(parsed);
        QCOMPARE(parser.entryForMachine(QStringLiteral("h")), NetrcCredentials("u", "p"));
    }

    void testPermissionWarning_data()
    {
        QTest::addColumn<int>("permissions");
        QTest::addColumn<bool>("warned");
        const int owner = int(QFile::ReadOwner | QFile::WriteOwner);
        QTest::newRow("owner only") << owner << false;
        QTest::newRow("group can read") << (owner | int(QFile::ReadGroup)) << true;
        QTest::newRow("others can read") << (owner | int(QFile::ReadOther)) << true;
        QTest::newRow("others can write only") << (owner | int(QFile::WriteOther)) << false;
    }

    void testPermissionWarning()
    {
        QFETCH(int, permissions);
        QFETCH(bool, warned);
        const QString path = writeNetrc("machine a login u password p", QFile::Permissions(permissions));
        QVERIFY(!path.isEmpty());
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        if (warned)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("can be read by other users; restrict it with: chmod 600")));
        NetrcParser parser(path);
        QVERIFY(parser.parse()); // a warning, not a refusal
        QCOMPARE(parser.entryForMachine(QStringLiteral("a")), NetrcCredentials("u", "p"));
    }
};

QTEST_GUILESS_MAIN(TestNetrcParser)
#include "tst_netrcparser.moc"
