#include "utility.h"

#include "platform/cloudfiles/cfapi.h"
#include "veldora_version.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QThread>
#include <QTimeZone>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

namespace TWC {

Q_LOGGING_CATEGORY(lcUtility, "quillmere.sync.utility", QtInfoMsg)

namespace {

    // Read once when the library loads; later changes to the environment do not count.
    const bool casePreservingFlag = [] {
        bool ok = false;
        const int value = qEnvironmentVariable("TARNWICK_TEST_CASE_PRESERVING").toInt(&ok, 10);
        return ok && value != 0;
    }();

    // The word both user agents give for the platform.
    const QString platformWord = QStringLiteral("Linux");

    struct Period
    {
        const char *name;
        quint64 msec;

        QString description(quint64 value) const
        {
            return QCoreApplication::translate("Utility", name, nullptr, int(value));
        }
    };

    const Period periods[] = {
        { QT_TRANSLATE_NOOP("Utility", "%n year(s)"), 365 * 24 * 3600 * 1000ULL },
        { QT_TRANSLATE_NOOP("Utility", "%n month(s)"), 30 * 24 * 3600 * 1000ULL },
        { QT_TRANSLATE_NOOP("Utility", "%n day(s)"), 24 * 3600 * 1000ULL },
        { QT_TRANSLATE_NOOP("Utility", "%n hour(s)"), 3600 * 1000ULL },
        { QT_TRANSLATE_NOOP("Utility", "%n minute(s)"), 60 * 1000ULL },
        { QT_TRANSLATE_NOOP("Utility", "%n second(s)"), 1000ULL },
    };
    constexpr int periodCount = int(sizeof(periods) / sizeof(periods[0]));

    int periodFor(quint64 msecs)
    {
        int p = 0;
        while (p + 1 < periodCount && msecs < periods[p].msec)
            ++p;
        return p;
    }

    // Where a conflict or case-clash marker goes: before the extension of the
    // last path component, or at the end when that component has none.
    qsizetype markerPosition(const QString &fileName)
    {
        const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
        if (dot <= fileName.lastIndexOf(QLatin1Char('/')) + 1)
            return fileName.size();
        return dot;
    }

    // Asked of every discovered item: a view, no copy.
    QStringView lastPathComponentView(const QString &name)
    {
        return QStringView(name).mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    }

    const auto conflictDateTimeFormat = QStringLiteral("yyyy-MM-dd hhmmss");

} // namespace

namespace Utility {

    QString trailingSlashPath(const QString &path)
    {
        return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    }

    QString noTrailingSlashPath(const QString &path)
    {
        return path.size() > 1 && path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path;
    }

    QString cleanPath(const QString &path)
    {
        const auto isClean = [](QStringView p) {
            if (QDir::separator() != QLatin1Char('/') || p.size() < 2 || p.front() != QLatin1Char('/')
                || p.back() == QLatin1Char('/')) {
                return false;
            }
            qsizetype stepStart = 1;
            for (qsizetype i = 1; i <= p.size(); ++i) {
                if (i < p.size() && p[i] != QLatin1Char('/'))
                    continue;
                const qsizetype length = i - stepStart;
                if (length == 0
                    || (length <= 2 && p[stepStart] == QLatin1Char('.') && (length == 1 || p[stepStart + 1] == QLatin1Char('.')))) {
                    return false;
                }
                stepStart = i + 1;
            }
            return true;
        };
        return isClean(path) ? path : QDir::cleanPath(path);
    }

    QString leadingSlashPath(const QString &path)
    {
        return path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
    }

    QString noLeadingSlashPath(const QString &path)
    {
        return path.size() > 1 && path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
    }

    QUrl concatUrlPath(const QUrl &url, const QString &concatPath, const QUrlQuery &queryItems)
    {
        QString path = url.path(QUrl::FullyDecoded);
        if (!concatPath.isEmpty()) {
            const bool urlEndsWithSlash = path.endsWith(QLatin1Char('/'));
            const bool concatStartsWithSlash = concatPath.startsWith(QLatin1Char('/'));
            if (urlEndsWithSlash && concatStartsWithSlash)
                path.chop(1);
            else if (!urlEndsWithSlash && !concatStartsWithSlash)
                path += QLatin1Char('/');
            path += concatPath;
        }

        QUrl result = url;
        result.setPath(path, QUrl::DecodedMode);
        result.setQuery(queryItems);
        return result;
    }

    QString fullRemotePathToRemoteSyncRootRelative(const QString &fullRemotePath, const QString &remoteSyncRoot)
    {
        const QString prefix = trailingSlashPath(noLeadingSlashPath(remoteSyncRoot));
        if (prefix == QLatin1String("/"))
            return noLeadingSlashPath(noTrailingSlashPath(fullRemotePath));

        const QString candidate = noLeadingSlashPath(fullRemotePath);
        if (candidate.startsWith(prefix)) {
            QString rest = candidate.mid(prefix.size());
            if (rest.size() >= 2 && rest.endsWith(QLatin1Char('/')))
                rest.chop(1);
            return noLeadingSlashPath(rest);
        }
        return fullRemotePath;
    }

    bool fileNamesEqual(const QString &fn1, const QString &fn2)
    {
        const QString c1 = QFileInfo(fn1).canonicalFilePath();
        const QString c2 = QFileInfo(fn2).canonicalFilePath();
        if (c1.isEmpty())
            return false;
        return c1.compare(c2, fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
    }

    QString fileNameForGuiUse(const QString &fName)
    {
        return fName;
    }

    QString sanitizeForFileName(const QString &name)
    {
        static const QString invalid = QStringLiteral("/?<>\\:*|\"");
        QString result;
        result.reserve(name.size());
        for (const QChar c : name) {
            if (invalid.contains(c) || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
                continue;
            result.append(c);
        }
        return result;
    }

    void sortFilenames(QStringList &fileNames)
    {
        sortFilenames(fileNames, 0);
    }

    void sortFilenames(QStringList &fileNames, qsizetype sharedPrefix)
    {
        // The C locale's collation ignores numeric mode; fall back to English there.
        const QLocale locale = QLocale().language() == QLocale::C ? QLocale(QLocale::English) : QLocale();
        QCollator collator(locale);
        collator.setNumericMode(true);
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        // A long list compares each name many times, and collation walks the whole text each time
        // (listed paths share their long folder prefix); a sort key per name is made once.
        constexpr qsizetype directCompareLimit = 64;
        if (fileNames.size() <= directCompareLimit) {
            std::sort(fileNames.begin(), fileNames.end(), collator);
            return;
        }
        std::vector<std::pair<QCollatorSortKey, qsizetype>> keys;
        keys.reserve(fileNames.size());
        for (qsizetype i = 0; i < fileNames.size(); ++i)
            keys.emplace_back(collator.sortKey(fileNames.at(i).mid(sharedPrefix)), i);
        std::stable_sort(keys.begin(), keys.end(), [](const auto &a, const auto &b) { return a.first.compare(b.first) < 0; });
        QStringList sorted;
        sorted.reserve(fileNames.size());
        for (const auto &key : keys)
            sorted.append(std::move(fileNames[key.second]));
        fileNames = std::move(sorted);
    }

    bool isPathWindowsDrivePartitionRoot(const QString &path)
    {
        if (path.size() != 2 && path.size() != 3)
            return false;
        if (!path.at(0).isLetter() || path.at(1) != QLatin1Char(':'))
            return false;
        return path.size() == 2 || path.at(2) == QLatin1Char('/') || path.at(2) == QLatin1Char('\\');
    }

    bool fsCasePreserving()
    {
        return casePreservingFlag;
    }

    QByteArray normalizeEtag(QByteArray etag)
    {
        // A quoted tag with the compression suffix inside the quotes.
        if (etag.startsWith('"') && etag.endsWith("-gzip\"")) {
            etag.chop(6);
            etag.remove(0, 1);
        }
        if (etag.endsWith("-gzip"))
            etag.chop(5);
        if (etag.size() >= 2 && etag.startsWith('"') && etag.endsWith('"')) {
            etag.chop(1);
            etag.remove(0, 1);
        }
        etag.squeeze();
        return etag;
    }

    QString escape(const QString &text)
    {
        return text.toHtmlEscaped();
    }

    QString makeConflictFileName(const QString &fn, const QDateTime &dt, const QString &user)
    {
        QString marker = QStringLiteral(" (conflicted copy ");
        // Emptiness is judged before sanitising, as stored conflict names expect.
        if (!user.isEmpty()) {
            QString userName = sanitizeForFileName(user);
            userName.replace(QLatin1Char('('), QLatin1Char('_'));
            userName.replace(QLatin1Char(')'), QLatin1Char('_'));
            marker += userName + QLatin1Char(' ');
        }
        marker += dt.toString(conflictDateTimeFormat) + QLatin1Char(')');

        QString result = fn;
        result.insert(markerPosition(fn), marker);
        return result;
    }

    QString makeCaseClashConflictFileName(const QString &filename, const QDateTime &datetime)
    {
        const QString marker = QStringLiteral(" (case clash from ") + datetime.toString(conflictDateTimeFormat) + QLatin1Char(')');
        QString result = filename;
        result.insert(markerPosition(filename), marker);
        return result;
    }

    bool isConflictFile(const QString &name)
    {
        const QStringView bname = lastPathComponentView(name);
        return bname.contains(QLatin1String("_conflict-")) || bname.contains(QLatin1String("(conflicted copy"))
            || bname.contains(QLatin1String("(case clash from"));
    }

    bool isCaseClashConflictFile(const QString &name)
    {
        return lastPathComponentView(name).contains(QLatin1String("(case clash from"));
    }

    QByteArray conflictFileBaseNameFromPattern(const QByteArray &conflictName)
    {
        const qsizetype underscoreFrom = conflictName.lastIndexOf("_conflict-");
        qsizetype bracketedFrom = conflictName.lastIndexOf("(conflicted copy");
        if (bracketedFrom > 0 && conflictName.at(bracketedFrom - 1) == ' ')
            --bracketedFrom;

        const qsizetype markerStart = std::max(underscoreFrom, bracketedFrom);
        if (markerStart == -1)
            return {};

        qsizetype markerEnd = conflictName.lastIndexOf('.');
        if (markerEnd <= markerStart)
            markerEnd = conflictName.size();
        if (markerStart == bracketedFrom) {
            const qsizetype paren = conflictName.indexOf(')', markerStart);
            if (paren != -1)
                markerEnd = paren + 1;
        }
        return conflictName.left(markerStart) + conflictName.mid(markerEnd);
    }

    QString octetsToString(qint64 octets)
    {
        constexpr qint64 kb = 1024;
        constexpr qint64 mb = kb * 1024;
        constexpr qint64 gb = mb * 1024;
        constexpr qint64 tb = gb * 1024;

        QString text;
        double value = double(octets);
        bool roundToInteger = false;
        if (octets >= tb) {
            text = QCoreApplication::translate("Utility", "%L1 TB");
            value /= double(tb);
        } else if (octets >= gb) {
            text = QCoreApplication::translate("Utility", "%L1 GB");
            value /= double(gb);
        } else if (octets >= mb) {
            text = QCoreApplication::translate("Utility", "%L1 MB");
            value /= double(mb);
        } else if (octets >= kb) {
            text = QCoreApplication::translate("Utility", "%L1 KB");
            value /= double(kb);
            roundToInteger = true;
        } else {
            text = QCoreApplication::translate("Utility", "%L1 B");
            roundToInteger = true;
        }

        if (roundToInteger || value > 9.95)
            return text.arg(qint64(std::round(value)));
        return text.arg(value, 0, 'g', 2);
    }

    QString compactFormatDouble(double value, int prec, const QString &unit)
    {
        const QLocale locale = QLocale::system();
        const QString decimalPoint = locale.decimalPoint();
        QString text = locale.toString(value, 'f', prec);
        // Only zeros after the decimal point are dropped; without one, 10 stays 10.
        if (!decimalPoint.isEmpty() && text.contains(decimalPoint)) {
            while (text.endsWith(QLatin1Char('0')) || text.endsWith(decimalPoint)) {
                if (text.endsWith(decimalPoint)) {
                    text.chop(decimalPoint.size());
                    break;
                }
                text.chop(1);
            }
        }
        if (!unit.isEmpty())
            text += QLatin1Char(' ') + unit;
        return text;
    }

    QString durationToDescriptiveString1(quint64 msecs)
    {
        const int p = periodFor(msecs);
        const auto amount = quint64(std::llround(double(msecs) / double(periods[p].msec)));
        return periods[p].description(amount);
    }

    QString durationToDescriptiveString2(quint64 msecs)
    {
        const int p = periodFor(msecs);
        const QString firstPart = periods[p].description(msecs / periods[p].msec);
        if (p + 1 >= periodCount)
            return firstPart;

        const auto secondAmount = quint64(std::llround(double(msecs % periods[p].msec) / double(periods[p + 1].msec)));
        if (secondAmount == 0)
            return firstPart;
        return QCoreApplication::translate("Utility", "%1 %2").arg(firstPart, periods[p + 1].description(secondAmount));
    }

    QString timeAgoInWords(const QDateTime &dt, const QDateTime &referenceTime)
    {
        const QDateTime now = referenceTime.isValid() ? referenceTime : QDateTime::currentDateTimeUtc();

        // Both dates in one zone, else an event given with another offset
        // could be a day off.
        const qint64 days = dt.toTimeZone(now.timeZone()).date().daysTo(now.date());
        if (days >= 1)
            return QCoreApplication::translate("QObject", "%nd", "delay in days after an activity", int(days));

        const qint64 secs = dt.secsTo(now);
        if (secs < 0)
            return QCoreApplication::translate("QObject", "in the future");

        const qint64 hours = secs / 3600;
        if (hours >= 1)
            return QCoreApplication::translate("QObject", "%nh", "delay in hours after an activity", int(hours));

        const auto minutes = int(std::llround(double(secs) / 60.0));
        if (minutes != 0)
            return QCoreApplication::translate("QObject", "%nm", "delay in minutes after an activity", minutes);
        if (secs >= 5)
            return QCoreApplication::translate("QObject", "1m", "one minute after activity date and time");
        return QCoreApplication::translate("QObject", "now");
    }

    QString formatFingerprint(const QByteArray &fmhash, bool colonSeparated)
    {
        const qsizetype pairs = fmhash.size() / 2;
        QByteArray hash;
        hash.reserve(pairs * 3);
        for (qsizetype i = 0; i < pairs; ++i) {
            if (i > 0)
                hash.append(colonSeparated ? ':' : ' ');
            hash.append(fmhash.constData() + i * 2, 2);
        }
        return QString::fromLatin1(hash);
    }

    QString formatWinError(long errorCode)
    {
        // An HRESULT failure: its text comes from the Cloud Files message table.
        if (errorCode < 0 && errorCode >= INT32_MIN) {
            const auto hr = Platform::CloudFiles::HRESULT(errorCode);
            const QString hex = QStringLiteral("0x") + QStringLiteral("%1").arg(quint32(hr), 8, 16, QLatin1Char('0')).toUpper();
            QString text = Platform::CloudFiles::systemMessage(hr);
            if (text.isEmpty())
                text = QStringLiteral("Unknown error ") + hex;
            return QStringLiteral("SystemError: %1: %2").arg(hex, text);
        }
        return QStringLiteral("SystemError: %1: %2").arg(errorCode).arg(qt_error_string(int(errorCode)));
    }

    QDateTime qDateTimeFromTime_t(qint64 t)
    {
        qint64 msecs = 0;
        if (qMulOverflow(t, qint64(1000), &msecs))
            return {};
        return QDateTime::fromMSecsSinceEpoch(msecs);
    }

    qint64 qDateTimeToTime_t(const QDateTime &t)
    {
        return t.toMSecsSinceEpoch() / 1000;
    }

    int convertSizeToInt(quint64 &convertVar)
    {
        if (convertVar > quint64(INT_MAX))
            convertVar = quint64(INT_MAX);
        return int(convertVar);
    }

    uint convertSizeToUint(quint64 &convertVar)
    {
        if (convertVar > quint64(UINT_MAX))
            convertVar = quint64(UINT_MAX);
        return uint(convertVar);
    }

    QByteArray userAgentString()
    {
        return QStringLiteral("Mozilla/5.0 (%1) dravik/%2 (%3, %4-%5 ClientArchitecture: %6 OsArchitecture: %7)")
            .arg(platformWord,
                QStringLiteral(VELDORA_VERSION_STRING " (build " VELDORA_BUILD_STRING ")"),
                QCoreApplication::applicationName(),
                QSysInfo::productType(),
                QSysInfo::kernelVersion(),
                QSysInfo::buildCpuArchitecture(),
                QSysInfo::currentCpuArchitecture())
            .toLatin1();
    }

    QByteArray friendlyUserAgentString()
    {
        return QStringLiteral("%1 (Desktop Client - %2)").arg(QSysInfo::machineHostName(), platformWord).toUtf8();
    }

    QString platformName()
    {
        return QSysInfo::prettyProductName();
    }

    QByteArray versionOfInstalledBinary(const QString &command)
    {
        Q_UNUSED(command)
        return {};
    }

    int rand()
    {
        return QRandomGenerator::global()->bounded(0, 32767);
    }

    void sleep(int sec)
    {
        QThread::sleep(sec);
    }

    void usleep(int usec)
    {
        QThread::usleep(usec);
    }

    bool writeRandomFile(const QString &fname, int size)
    {
        if (size < -1)
            return false;
        if (size == -1)
            size = rand();

        QByteArray content;
        content.reserve(size);
        for (int i = 0; i < size; ++i) {
            const char c = char(rand() % 128);
            if (c == '\n')
                content.append('\r');
            content.append(c);
        }

        QFile file(fname);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        file.write(content);
        return true;
    }

    // The sanitizers would turn the deliberate fault into a report and a normal exit.
    __attribute__((no_sanitize("null"))) void crash()
    {
        int *volatile a = nullptr;
        *a = 1;
        std::abort();
    }

    void StopWatch::start()
    {
        _startTime = QDateTime::currentDateTimeUtc();
        _timer.start();
    }

    quint64 StopWatch::stop()
    {
        const quint64 duration = addLapTime(QStringLiteral("_STOPWATCH_END"));
        _timer.invalidate();
        return duration;
    }

    void StopWatch::reset()
    {
        _timer.invalidate();
        _startTime = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
        _lapTimes.clear();
    }

    quint64 StopWatch::addLapTime(const QString &lapName)
    {
        if (!_timer.isValid())
            start();
        const auto elapsed = quint64(_timer.elapsed());
        _lapTimes[lapName] = elapsed;
        return elapsed;
    }

    QDateTime StopWatch::startTime() const
    {
        return _startTime;
    }

    QDateTime StopWatch::timeOfLap(const QString &lapName) const
    {
        const quint64 msecs = durationOfLap(lapName);
        if (msecs == 0)
            return {};
        return _startTime.addMSecs(qint64(msecs));
    }

    quint64 StopWatch::durationOfLap(const QString &lapName) const
    {
        return _lapTimes.value(lapName, 0);
    }

} // namespace Utility

} // namespace TWC
