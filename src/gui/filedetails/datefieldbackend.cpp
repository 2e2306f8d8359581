#include "datefieldbackend.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

namespace TWC::Quick {

namespace {

// The UTC calendar date of an instant. Expiry dates start at the epoch and end with year 9999:
// an instant outside gives no date, so a stray value from QML never passes for a real day.
QDate utcDateOf(qint64 msecs)
{
    static const qint64 lastMsecs = DateFieldBackend::startOfDayMsecs(QDate(9999, 12, 31)) + 24 * 3600 * 1000 - 1;
    if (msecs < 0 || msecs > lastMsecs)
        return {};
    return QDateTime::fromMSecsSinceEpoch(msecs, QTimeZone::utc()).date();
}

} // namespace

DateFieldBackend::DateFieldBackend(QObject *parent)
    : QObject(parent)
{
    _dateFormat = QLocale::system().dateFormat(QLocale::ShortFormat);
    // A two-digit year would read 30 as 1930: show and read four digits.
    static const QRegularExpression twoDigitYear(QStringLiteral("(?<!y)y{2}(?!y)"));
    const QRegularExpressionMatch year = twoDigitYear.match(_dateFormat);
    if (year.hasMatch())
        _dateFormat.replace(year.capturedStart(), year.capturedLength(), QStringLiteral("yyyy"));
    _leadingZeroDateFormat = _dateFormat;
    static const QRegularExpression loneMonth(QStringLiteral("(?<!M)M{1}(?!M)"));
    const QRegularExpressionMatch month = loneMonth.match(_dateFormat);
    if (month.hasMatch())
        _leadingZeroDateFormat.replace(month.capturedStart(), month.capturedLength(), QStringLiteral("MM"));
}

qint64 DateFieldBackend::startOfDayMsecs(const QDate &date)
{
    return date.isValid() ? date.startOfDay(QTimeZone::utc()).toMSecsSinceEpoch() : 0;
}

qint64 DateFieldBackend::dateMsecs() const
{
    return startOfDayMsecs(_date);
}

QString DateFieldBackend::dateString() const
{
    return _date.toString(_dateFormat);
}

qint64 DateFieldBackend::minimumDateMsecs() const
{
    return startOfDayMsecs(_minimumDate);
}

qint64 DateFieldBackend::maximumDateMsecs() const
{
    return startOfDayMsecs(_maximumDate);
}

bool DateFieldBackend::validDate() const
{
    if (!_date.isValid())
        return false;
    // A bound at or before the epoch is how "no bound" arrives from the share model.
    const bool aboveMinimum = !_minimumDate.isValid() || minimumDateMsecs() <= 0 || _date >= _minimumDate;
    const bool belowMaximum = !_maximumDate.isValid() || maximumDateMsecs() <= 0 || _date <= _maximumDate;
    return aboveMinimum && belowMaximum;
}

void DateFieldBackend::setDate(const QDate &date)
{
    if (date == _date)
        return;
    _date = date;
    emit dateChanged();
    emit dateMsecsChanged();
    emit dateStringChanged();
    emit validDateChanged();
}

void DateFieldBackend::setDateMsecs(qint64 dateMsecs)
{
    if (_date.isValid() && dateMsecs == this->dateMsecs())
        return;
    setDate(utcDateOf(dateMsecs));
}

void DateFieldBackend::setDateString(const QString &dateString)
{
    const QLocale locale = QLocale::system();
    QDate parsed = locale.toDate(dateString, _dateFormat);
    if (!parsed.isValid())
        parsed = locale.toDate(dateString, _leadingZeroDateFormat);
    setDate(parsed);
}

void DateFieldBackend::setMinimumDate(const QDate &minimumDate)
{
    if (minimumDate == _minimumDate)
        return;
    _minimumDate = minimumDate;
    emit minimumDateChanged();
    emit minimumDateMsecsChanged();
    emit validDateChanged();
}

void DateFieldBackend::setMinimumDateMsecs(qint64 minimumDateMsecs)
{
    if (_minimumDate.isValid() && minimumDateMsecs == this->minimumDateMsecs())
        return;
    setMinimumDate(utcDateOf(minimumDateMsecs));
}

void DateFieldBackend::setMaximumDate(const QDate &maximumDate)
{
    if (maximumDate == _maximumDate)
        return;
    _maximumDate = maximumDate;
    emit maximumDateChanged();
    emit maximumDateMsecsChanged();
    emit validDateChanged();
}

void DateFieldBackend::setMaximumDateMsecs(qint64 maximumDateMsecs)
{
    if (_maximumDate.isValid() && maximumDateMsecs == this->maximumDateMsecs())
        return;
    setMaximumDate(utcDateOf(maximumDateMsecs));
}

} // namespace TWC::Quick
