#include "updater.h"

#include "configfile.h"
#include "nsisupdater.h"
#include "theme.h"
#include "veldora_version.h"

#include <QSysInfo>

#include <limits>

namespace TWC {

Q_LOGGING_CATEGORY(lcUpdater, "quillmere.gui.updater", QtInfoMsg)

namespace {

struct Instance {
    Updater *updater = nullptr;
    bool installed = false;
};

Instance &current()
{
    static Instance instance;
    return instance;
}

// The timer counts in a signed 32-bit number of milliseconds.
int timerInterval(std::chrono::milliseconds interval)
{
    if (interval.count() > std::numeric_limits<int>::max()) {
        qCWarning(lcUpdater) << "Update check interval" << interval.count() << "ms is too long, using"
                             << std::numeric_limits<int>::max() << "ms";
        return std::numeric_limits<int>::max();
    }
    return int(interval.count());
}

} // namespace

Updater *Updater::instance()
{
    Instance &instance = current();
    if (!instance.installed && !instance.updater)
        instance.updater = create();
    return instance.updater;
}

void Updater::setInstance(Updater *updater)
{
    current() = {updater, true};
}

void Updater::clearInstanceForTests()
{
    current() = {};
}

Updater *Updater::create()
{
    const QUrl url = updateUrl();
    qCDebug(lcUpdater) << url;
    if (url.isEmpty()) {
        qCWarning(lcUpdater) << "Not a valid updater URL, will not do update check";
        return nullptr;
    }
    return new NSISUpdater(url);
}

QUrl Updater::updateUrl()
{
    QUrl url = QUrl(QString::fromLocal8Bit(qgetenv("TWC_UPDATE_URL")), QUrl::TolerantMode);
    if (url.isEmpty()) {
        // A distribution's package manager updates a build whose edition names no update server.
        const QString edition = Theme::instance()->editionUpdateUrl();
        if (edition.isEmpty())
            return {};
        url = QUrl(edition + QStringLiteral("/client/"));
    }
    if (!url.isValid() || url.host(QUrl::FullyDecoded) == QLatin1String("."))
        return {};
    QUrlQuery query = getQueryParams();
    query.addQueryItem(QStringLiteral("msi"), QStringLiteral("true"));
    url.setQuery(query);
    return url;
}

QUrlQuery Updater::getQueryParams()
{
    QUrlQuery query;
    const Theme *theme = Theme::instance();
    query.addQueryItem(QStringLiteral("version"), currentVersionString());
    query.addQueryItem(QStringLiteral("platform"), QStringLiteral("win32"));
    query.addQueryItem(QStringLiteral("osRelease"), QSysInfo::productType());
    query.addQueryItem(QStringLiteral("osVersion"), QSysInfo::productVersion());
    query.addQueryItem(QStringLiteral("kernelVersion"), QSysInfo::kernelVersion());
    query.addQueryItem(QStringLiteral("oem"), theme->appName());
    query.addQueryItem(QStringLiteral("buildArch"), QSysInfo::buildCpuArchitecture());
    query.addQueryItem(QStringLiteral("currentArch"), QSysInfo::currentCpuArchitecture());
    query.addQueryItem(QStringLiteral("versionsuffix"), theme->versionSuffix());
    query.addQueryItem(QStringLiteral("channel"), ConfigFile().currentUpdateChannel());
    return query;
}

QString Updater::currentVersionString()
{
    return QStringLiteral(VELDORA_VERSION_STRING "." VELDORA_BUILD_STRING);
}

qint64 Updater::currentVersionNumber()
{
    return versionToNumber(currentVersionString());
}

qint64 Updater::versionToNumber(const QString &version)
{
    // Up to four dot-separated decimal parts; reading stops at the first one that is not a number.
    static constexpr qint64 limits[4] = {127, 255, 255, (qint64(1) << 40) - 1};
    qint64 parts[4] = {0, 0, 0, 0};
    qsizetype pos = 0;
    const qsizetype size = version.size();
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= size || version.at(pos) != QLatin1Char('.'))
                break;
            ++pos;
        }
        while (pos < size && version.at(pos).isSpace())
            ++pos;
        bool negative = false;
        if (pos < size && (version.at(pos) == QLatin1Char('-') || version.at(pos) == QLatin1Char('+'))) {
            negative = version.at(pos) == QLatin1Char('-');
            ++pos;
        }
        const qsizetype digitsStart = pos;
        qint64 value = 0;
        while (pos < size && version.at(pos) >= QLatin1Char('0') && version.at(pos) <= QLatin1Char('9')) {
            if (value <= limits[part])
                value = value * 10 + (version.at(pos).unicode() - '0');
            ++pos;
        }
        if (pos == digitsStart)
            break;
        if ((negative && value != 0) || value > limits[part])
            return 0;
        parts[part] = value;
    }
    return (parts[0] << 56) | (parts[1] << 48) | (parts[2] << 40) | parts[3];
}

UpdaterScheduler::UpdaterScheduler(QObject *parent, std::chrono::milliseconds firstCheck)
    : QObject(parent)
{
    connect(&_checkTimer, &QTimer::timeout, this, &UpdaterScheduler::slotTimerFired);
    if (auto *updater = qobject_cast<TWUpdater *>(Updater::instance())) {
        connect(updater, &TWUpdater::newUpdateAvailable, this, &UpdaterScheduler::updaterAnnouncement);
        connect(updater, &TWUpdater::requestRestart, this, &UpdaterScheduler::requestRestart);
    }
    QTimer::singleShot(firstCheck, this, &UpdaterScheduler::slotTimerFired);
    _checkTimer.start(timerInterval(ConfigFile().updateCheckInterval()));
}

void UpdaterScheduler::slotTimerFired()
{
    const int interval = timerInterval(ConfigFile().updateCheckInterval());
    if (interval != _checkTimer.interval()) {
        _checkTimer.setInterval(interval);
        qCInfo(lcUpdater).nospace() << "Setting new update check interval " << interval;
    }
    ConfigFile cfg;
    if (cfg.skipUpdateCheck() || !cfg.autoUpdateCheck()) {
        qCInfo(lcUpdater) << "Skipping update check because of config file";
        return;
    }
    if (Updater *updater = Updater::instance())
        updater->backgroundCheckForUpdate();
}

} // namespace TWC
