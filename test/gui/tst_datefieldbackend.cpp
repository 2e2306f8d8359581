// The date behind the share expiry field: formats from the locale, parsing with its fallback, bounds,
// which signals a change emits, the same day in every time zone, and bad input from the user or QML.
// Locale and time-zone cases run in a child started with LC_ALL and TZ, as both are read once.
#include "childprocess.h"
#include "filedetails/datefieldbackend.h"

#include <QDateTime>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>
#include <QTimeZone>

using namespace TWC;
using TWC::Quick::DateFieldBackend;

namespace {

// Midnight UTC at the start of a day, in milliseconds since the epoch: 2 January 1970 gives
// 86400000. The zone is passed explicitly, so the result is the same in a child started with
// another TZ.
qint64 utcStart(int year, int month, int day)
{
    return QDateTime(QDate(year, month, day), QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch();
}

// The names of the backend's signals in the order they came.
struct SignalLog {
    // The slots have no context object and hold a pointer to this log, so the connections last as
    // long as the backend. The log must stay at its address for as long as the backend can still
    // emit.
    explicit SignalLog(DateFieldBackend &backend)
    {
        // The outer lambda makes one slot per signal. The slot keeps only the pointer to the name,
        // which is enough for string literals, and takes no arguments, so it fits any of these
        // signals.
        const auto record = [this](const char *name) { return [this, name] { entries.append(QString::fromLatin1(name)); }; };
        QObject::connect(&backend, &DateFieldBackend::dateChanged, record("dateChanged"));
        QObject::connect(&backend, &DateFieldBackend::dateMsecsChanged, record("dateMsecsChanged"));
        QObject::connect(&backend, &DateFieldBackend::dateStringChanged, record("dateStringChanged"));
        QObject::connect(&backend, &DateFieldBackend::minimumDateChanged, record("minimumDateChanged"));
        QObject::connect(&backend, &DateFieldBackend::minimumDateMsecsChanged, record("minimumDateMsecsChanged"));
        QObject::connect(&backend, &DateFieldBackend::maximumDateChanged, record("maximumDateChanged"));
        QObject::connect(&backend, &DateFieldBackend::maximumDateMsecsChanged, record("maximumDateMsecsChanged"));
        QObject::connect(&backend, &DateFieldBackend::validDateChanged, record("validDateChanged"));
    }

    // One entry per emission, so a signal sent twice appears twice and a changed order shows up
    // when lists are compared.
    QStringList entries;
};

} // namespace

// Where a case depends on LC_ALL or TZ, the parent process fetches what the child's environment
// needs, hands the case over and returns at once. The checks below that guard run only in the
// child, so a new locale-dependent test needs the same guard before it creates a backend.
class TestDateFieldBackend : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The shown format has four-digit years; the second one a two-digit month where the first has one.
    void testFormats_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("dateFormat");
        QTest::addColumn<QString>("leadingZeroDateFormat");
        QTest::addColumn<QString>("shown");
        // With 9 March both numbers have one digit, so the row shows which part gets the zero: the
        // second format turns 3 into 03 but leaves the day as a plain 9.
        QTest::newRow("en_US") << "en_US.UTF-8" << "M/d/yyyy" << "MM/d/yyyy" << "3/9/2031";
        QTest::newRow("de_DE") << "de_DE.UTF-8" << "dd.MM.yyyy" << "dd.MM.yyyy" << "09.03.2031";
        QTest::newRow("en_GB") << "en_GB.UTF-8" << "dd/MM/yyyy" << "dd/MM/yyyy" << "09/03/2031";
        QTest::newRow("ja_JP, four digits already") << "ja_JP.UTF-8" << "yyyy/MM/dd" << "yyyy/MM/dd" << "2031/03/09";
    }
    void testFormats()
    {
        // Fetched before the guard because the parent passes it on as LC_ALL; the other columns
        // matter only in the child.
        QFETCH(QString, locale);
        if (!ChildProcess::isChild())
            return ChildProcess::runCurrentTestInChild({ { QStringLiteral("LC_ALL"), locale } });
        QFETCH(QString, dateFormat);
        QFETCH(QString, leadingZeroDateFormat);
        QFETCH(QString, shown);
        DateFieldBackend backend;
        QCOMPARE(backend.dateFormat(), dateFormat);
        QCOMPARE(backend.leadingZeroDateFormat(), leadingZeroDateFormat);
        // A new backend holds today's local date. testBadText builds on this when it expects a
        // valid date before any input.
        QCOMPARE(backend.date(), QDate::currentDate());
        backend.setDate(QDate(2031, 3, 9));
        QCOMPARE(backend.dateString(), shown);
        // The shown text must read back as the same day. Under en_GB, 09/03/2031 has to stay 9
        // March and not turn into 3 September.
        backend.setDateString(shown);
        QCOMPARE(backend.date(), QDate(2031, 3, 9));
    }

    // What the user types, in the US format: the first format, then the two-digit month.
    void testParsing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDate>("date");
        QTest::newRow("short") << "3/9/2031" << QDate(2031, 3, 9);
        // The leading zero is what the format with the two-digit month is there for.
        QTest::newRow("two-digit month") << "03/9/2031" << QDate(2031, 3, 9);
        QTest::newRow("two-digit month and day") << "12/31/2030" << QDate(2030, 12, 31);
        QTest::newRow("leap day") << "2/29/2032" << QDate(2032, 2, 29);
        QTest::newRow("no leap day") << "2/29/2031" << QDate();
        // Must not be rescued by swapping the parts: 31 is no month in either US format, so there
        // is no date.
        QTest::newRow("day first") << "31/12/2030" << QDate();
        QTest::newRow("German") << "09.03.2031" << QDate();
    }
    void testParsing()
    {
        if (!ChildProcess::isChild())
            return ChildProcess::runCurrentTestInChild({ { QStringLiteral("LC_ALL"), QStringLiteral("en_US.UTF-8") } });
        QFETCH(QString, text);
        QFETCH(QDate, date);
        DateFieldBackend backend;
        backend.setDateString(text);
        // A rejected text is expected as QDate(), which also proves that the backend does not hold
        // on to today's date from its construction.
        QCOMPARE(backend.date(), date);
        // No bounds are set here, so validity depends on the date alone.
        QCOMPARE(backend.validDate(), date.isValid());
    }

    // A bound at or before the epoch is none; the bounds themselves are allowed days.
    void testBounds_data()
    {
        QTest::addColumn<QDate>("date");
        QTest::addColumn<qint64>("minimumMsecs");
        QTest::addColumn<qint64>("maximumMsecs");
        QTest::addColumn<bool>("valid");
        // Marks a bound that the test does not set at all. It differs from 0, which is passed to
        // the setter and must come out as no bound.
        const qint64 none = -1;
        QTest::newRow("no bounds") << QDate(2031, 3, 9) << none << none << true;
        QTest::newRow("no bounds, early date") << QDate(1900, 1, 1) << none << none << true;
        // The day lies before 1 January 1970, so it would be refused if 0 counted as a real
        // minimum. The next row does the same for the maximum with a day long after the epoch.
        QTest::newRow("minimum 0 is none") << QDate(1969, 12, 31) << qint64(0) << none << true;
        QTest::newRow("maximum 0 is none") << QDate(2999, 1, 1) << none << qint64(0) << true;
        QTest::newRow("on the minimum") << QDate(2031, 3, 9) << utcStart(2031, 3, 9) << none << true;
        QTest::newRow("a day before the minimum") << QDate(2031, 3, 8) << utcStart(2031, 3, 9) << none << false;
        QTest::newRow("on the maximum") << QDate(2031, 3, 9) << none << utcStart(2031, 3, 9) << true;
        QTest::newRow("a day after the maximum") << QDate(2031, 3, 10) << none << utcStart(2031, 3, 9) << false;
        QTest::newRow("between") << QDate(2031, 3, 9) << utcStart(2031, 3, 1) << utcStart(2031, 3, 31) << true;
        QTest::newRow("invalid date") << QDate() << none << none << false;
    }
    void testBounds()
    {
        QFETCH(QDate, date);
        QFETCH(qint64, minimumMsecs);
        QFETCH(qint64, maximumMsecs);
        QFETCH(bool, valid);
        DateFieldBackend backend;
        backend.setDate(date);
        // The bounds come after the date, so validDate() has to take account of a bound that is
        // set later and not just judge the date when it arrives.
        if (minimumMsecs >= 0)
            backend.setMinimumDateMsecs(minimumMsecs);
        if (maximumMsecs >= 0)
            backend.setMaximumDateMsecs(maximumMsecs);
        QCOMPARE(backend.validDate(), valid);
        if (minimumMsecs >= 0)
            QCOMPARE(backend.minimumDateMsecs(), minimumMsecs);
        if (maximumMsecs >= 0)
            QCOMPARE(backend.maximumDateMsecs(), maximumMsecs);
    }

    // Each change emits its signals once, in order; the same value emits nothing.
    void testSignals_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("first");
        // validDateChanged is expected even when the answer stays the same: without bounds, today
        // and the new day are both valid.
        const QStringList dateSignals{ "dateChanged", "dateMsecsChanged", "dateStringChanged", "validDateChanged" };
        const QStringList minimumSignals{ "minimumDateChanged", "minimumDateMsecsChanged", "validDateChanged" };
        const QStringList maximumSignals{ "maximumDateChanged", "maximumDateMsecsChanged", "validDateChanged" };
        QTest::newRow("setDate") << "setDate" << dateSignals;
        QTest::newRow("setDateMsecs") << "setDateMsecs" << dateSignals;
        QTest::newRow("setDateString") << "setDateString" << dateSignals;
        QTest::newRow("setMinimumDate") << "setMinimumDate" << minimumSignals;
        QTest::newRow("setMinimumDateMsecs") << "setMinimumDateMsecs" << minimumSignals;
        QTest::newRow("setMaximumDate") << "setMaximumDate" << maximumSignals;
        QTest::newRow("setMaximumDateMsecs") << "setMaximumDateMsecs" << maximumSignals;
    }
    void testSignals()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, first);
        DateFieldBackend backend;
        // Has to differ from today, the date a new backend starts with, as setting an equal date
        // emits nothing.
        const QDate day(2031, 3, 9);
        // Runs the same setter with the same value on each call. The text is built with the
        // backend's own format, so this test works in any locale and needs no child.
        const auto apply = [&] {
            if (change == "setDate")
                backend.setDate(day);
            else if (change == "setDateMsecs")
                backend.setDateMsecs(utcStart(2031, 3, 9));
            else if (change == "setDateString")
                backend.setDateString(day.toString(backend.dateFormat()));
            else if (change == "setMinimumDate")
                backend.setMinimumDate(day);
            else if (change == "setMinimumDateMsecs")
                backend.setMinimumDateMsecs(utcStart(2031, 3, 9));
            else if (change == "setMaximumDate")
                backend.setMaximumDate(day);
            else
                backend.setMaximumDateMsecs(utcStart(2031, 3, 9));
        };
        SignalLog log(backend);
        apply();
        QCOMPARE(log.entries, first);
        // Without this the second comparison would still see the signals of the first call.
        log.entries.clear();
        apply();
        QCOMPARE(log.entries, QStringList());
    }

    // The start of a day in UTC is that day wherever the user is, and its milliseconds come back unchanged.
    void testSameDayInEveryTimeZone_data()
    {
        QTest::addColumn<QString>("zone");
        QTest::newRow("UTC") << "UTC";
        // At 14 hours ahead of UTC, midnight UTC is 14:00 on the same day here. In Los Angeles it
        // is still the afternoon or evening before, so reading the milliseconds as local time
        // would give the wrong day there.
        QTest::newRow("Pacific/Kiritimati") << "Pacific/Kiritimati";
        QTest::newRow("America/Los_Angeles") << "America/Los_Angeles";
    }
    void testSameDayInEveryTimeZone()
    {
        QFETCH(QString, zone);
        if (!ChildProcess::isChild())
            return ChildProcess::runCurrentTestInChild({ { QStringLiteral("TZ"), zone }, { QStringLiteral("LC_ALL"), QStringLiteral("en_US.UTF-8") } });
        // Proves that the child really runs in the wanted zone; otherwise the checks below could
        // pass without having tested it.
        QCOMPARE(QTimeZone::systemTimeZoneId(), zone.toLatin1());
        DateFieldBackend backend;
        // 9 March and 2 November 2031 are the days on which US clocks change, so a day in Los
        // Angeles has 23 or 25 hours there. Arithmetic with a fixed local offset would show up on
        // them.
        for (const QDate &day : { QDate(2030, 1, 31), QDate(2031, 3, 9), QDate(2031, 11, 2) }) {
            const qint64 msecs = utcStart(day.year(), day.month(), day.day());
            // From the second round on, the maximum of the round before still applies: 9 March
            // 2031 is set while the maximum is 31 January 2030. The date must be taken as it is,
            // not clamped to the bound.
            backend.setDateMsecs(msecs);
            QCOMPARE(backend.date(), day);
            QCOMPARE(backend.dateMsecs(), msecs);
            // Typed text must lead to the same UTC midnight as the milliseconds did. The literal
            // format matches the en_US locale of the child.
            backend.setDateString(day.toString(QStringLiteral("M/d/yyyy")));
            QCOMPARE(backend.dateMsecs(), msecs);
            backend.setMaximumDateMsecs(msecs);
            QCOMPARE(backend.maximumDate(), day);
        }
    }

    // Typed or pasted text that is no date leaves no date, and with it no valid one to send.
    void testBadText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        QTest::newRow("31 February") << "31/02/2030";
        QTest::newRow("digits") << "9999999";
        // The beginning is a good date, so the row fails if parsing stops there and ignores the
        // rest.
        QTest::newRow("markup after a date") << "3/9/2031<script>";
        QTest::newRow("10 KB paste") << QString(10 * 1024, QLatin1Char('3'));
        QTest::newRow("10 KB paste after a date") << QStringLiteral("3/9/2031") + QString(10 * 1024, QLatin1Char(' '));
        // Four digits would make the year 2031; the fifth one must spoil the whole text instead of
        // being dropped.
        QTest::newRow("five-digit year") << "3/9/20310";
    }
    void testBadText()
    {
        if (!ChildProcess::isChild())
            return ChildProcess::runCurrentTestInChild({ { QStringLiteral("LC_ALL"), QStringLiteral("en_US.UTF-8") } });
        QFETCH(QString, text);
        DateFieldBackend backend;
        // Today is valid before the input, so the failed checks below can only come from the text.
        QVERIFY(backend.validDate());
        backend.setDateString(text);
        QVERIFY(!backend.date().isValid());
        QVERIFY(!backend.validDate());
        // Without a date the milliseconds read 0, so the earlier day does not linger in this
        // property either.
        QCOMPARE(backend.dateMsecs(), 0);
    }

    // Milliseconds from QML before the epoch, after year 9999 or not a number give no date.
    void testBadMsecsFromQml_data()
    {
        QTest::addColumn<QString>("value");
        // The values are text because they are pasted into QML source. That way NaN and Infinity
        // reach the property as the JavaScript numbers, through the engine's own conversion.
        QTest::newRow("one before the epoch") << "-1";
        QTest::newRow("a day before the epoch") << "-86400000";
        // The first millisecond past the accepted range, 253402300800000. testLastDay checks the
        // one just before it.
        QTest::newRow("year 10000") << QString::number(utcStart(10000, 1, 1));
        QTest::newRow("far future") << "8.64e15";
        QTest::newRow("NaN") << "NaN";
        QTest::newRow("Infinity") << "Infinity";
        QTest::newRow("-Infinity") << "-Infinity";
    }
    void testBadMsecsFromQml()
    {
        QFETCH(QString, value);
        QQmlEngine engine;
        // Must come before setData(), which compiles the source and looks up the import.
        qmlRegisterType<DateFieldBackend>("Test.DateField", 1, 0, "DateFieldBackend");
        QQmlComponent component(&engine);
        // The assignment sits in Component.onCompleted, which runs during create(), so the backend
        // has already dealt with the value when create() returns.
        component.setData(QStringLiteral("import QtQml\nimport Test.DateField\nDateFieldBackend { Component.onCompleted: dateMsecs = %1 }\n")
                              .arg(value).toUtf8(),
            QUrl(QStringLiteral("qrc:/bad-msecs.qml")));
        // Declared after the engine and the component, so the object is destroyed before them.
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        auto *backend = qobject_cast<DateFieldBackend *>(object.get());
        QVERIFY(!backend->date().isValid());
        QVERIFY(!backend->validDate());
        QCOMPARE(backend->dateString(), QString());
    }

    // The last day that has a four-digit year still counts.
    void testLastDay()
    {
        DateFieldBackend backend;
        // 86399999 is one less than the 86400000 milliseconds of a day. A time late in the day
        // must still give that day, here at the upper end of the range.
        backend.setDateMsecs(utcStart(9999, 12, 31) + 86399999);
        QCOMPARE(backend.date(), QDate(9999, 12, 31));
        QVERIFY(backend.validDate());
    }
};

// A plain QCoreApplication is enough, as the backend and the QML engine are used here without any
// window.
QTEST_GUILESS_MAIN(TestDateFieldBackend)
#include "tst_datefieldbackend.moc"
