/*
 * Checks the value types that carry a success value or an error, and the names under which two
 * enums print and register. Each test builds a Result or Optional directly and reads it back
 * through its accessors, with no state shared between tests. Reading the side that is not active
 * is tested as well: it logs an assertion as a critical message and returns a default-built value,
 * so those tests announce the message before the call.
 */
#include "pinstate.h"
#include "result.h"

#include <QStandardPaths>
#include <QTest>

using namespace TWC;

class TestResult : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void voidResult()
    {
        Result<void, QString> ok = {};
        QVERIFY(ok);
        Result<void, QString> failed = QStringLiteral("broken");
        QVERIFY(!failed);
        QCOMPARE(failed.error(), QStringLiteral("broken"));
    }

    void optionalTellsZeroFromNothing()
    {
        Optional<PinState> nothing = {};
        QVERIFY(!nothing);
        // Inherited is a real stored state, so the Optional must count as filled; a caller could
        // not otherwise tell it from no answer.
        Optional<PinState> inherited = PinState::Inherited;
        QVERIFY(inherited);
        QCOMPARE(*inherited, PinState::Inherited);
    }

    void wrongAccessorGivesDefault()
    {
        Result<QString, int> failed = 7;
        // Has to come before the access that logs; Qt Test also fails the function if the
        // announced message never arrives.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("ASSERT: \"!_isError\"")));
        QCOMPARE(failed.get(), QString());
        Result<QString, int> ok = QStringLiteral("value");
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("ASSERT: \"_isError\"")));
        QCOMPARE(ok.error(), 0);
    }

    void wrongRvalueAccessorGivesDefault()
    {
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("ASSERT: \"!_isError\"")));
        using StringOrInt = Result<QString, int>;
        using IntOrString = Result<int, QString>;
        // A temporary selects the rvalue accessor, which needs the same check as the lvalue one
        // above.
        QCOMPARE(*StringOrInt(7), QString());
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("ASSERT: \"_isError\"")));
        QCOMPARE(IntOrString(3).error(), QString());
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("ASSERT: \"!_isError\"")));
        // The message announced just before belongs to the arrow access below, not to this
        // construction.
        StringOrInt failed = 1;
        QVERIFY(failed->isEmpty());
        QCOMPARE(*StringOrInt(QStringLiteral("moved")), QStringLiteral("moved"));
    }

    void copyAndMoveKeepTheActiveMember()
    {
        Result<QString, int> a = QStringLiteral("x");
        Result<QString, int> b = a;
        Result<QString, int> c = 3;
        // c holds the error 3 here, so the assignment has to switch it from error to value.
        c = b;
        QCOMPARE(*c, QStringLiteral("x"));
        Result<QString, int> d = std::move(a);
        QCOMPARE(*d, QStringLiteral("x"));
        // The opposite switch, from a value to the error 5.
        d = Result<QString, int>(5);
        QCOMPARE(d.error(), 5);
    }

    void enumsPrintByName()
    {
        QCOMPARE(QVariant::fromValue(PinState::OnlineOnly).toString(), QStringLiteral("OnlineOnly"));
        QCOMPARE(QVariant::fromValue(VfsItemAvailability::AllDehydrated).toString(), QStringLiteral("AllDehydrated"));
        QCOMPARE(QMetaType::fromName("TWC::PinState"), QMetaType::fromType<PinState>());
    }
};

QTEST_GUILESS_MAIN(TestResult)
#include "tst_result.moc"
