/*
 * Reads and writes the client's INI settings file and layers registry lookups over it. Getters use
 * fileValue() for the file alone, getValue() when a machine-wide registry value may supply the
 * default, and getPolicySetting() when a policy may override both; setters go through
 * openForWriting(), mostly by way of writeValue(). Settings objects are opened per access and
 * checked by isDamaged(), so an unreadable file yields defaults and is copied before it may be
 * overwritten. The settings folder, the legacy path and the migration phase are static and thus
 * shared by all instances.
 */
#include "configfile.h"

#include "asserts.h"
#include "creds/keychainchunk.h"
#include "theme.h"
#include "trelm_exclude.h"
#include "utility.h"
#include "veldora_version.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QHeaderView>
#include <QMutex>
#include <QOperatingSystemVersion>
#include <QSet>
#include <QStandardPaths>
#include <QVersionNumber>
#include <QWidget>

namespace TWC {

Q_LOGGING_CATEGORY(lcConfigFile, "quillmere.sync.configfile", QtInfoMsg)

namespace chrono = std::chrono;

namespace {
    const char vendorKeyWord[] = "Veldora";
    const char geometryC[] = "geometry";
    const char timeoutC[] = "timeout";
    const char chunkSizeC[] = "chunkSize";
    const char minChunkSizeC[] = "minChunkSize";
    const char maxChunkSizeC[] = "maxChunkSize";
    const char targetChunkUploadDurationC[] = "targetChunkUploadDuration";
    const char deleteFilesThresholdC[] = "deleteFilesThreshold";
    const char forceLoginV2C[] = "forceLoginV2";
    const char overrideServerUrlC[] = "overrideServerUrl";
    const char overrideLocalDirC[] = "overrideLocalDir";
    const char remotePollIntervalC[] = "remotePollInterval";
    const char forceSyncIntervalC[] = "forceSyncInterval";
    const char fullLocalDiscoveryIntervalC[] = "fullLocalDiscoveryInterval";
    const char notificationRefreshIntervalC[] = "notificationRefreshInterval";
    const char updateCheckIntervalC[] = "updateCheckInterval";
    const char skipUpdateCheckC[] = "skipUpdateCheck";
    const char languageC[] = "language";
    const char showExperimentalOptionsC[] = "showExperimentalOptions";
    const char showConfigBackupWarningC[] = "showConfigBackupWarning";
    const char showMainDialogAsNormalWindowC[] = "showMainDialogAsNormalWindow";
    const char logDebugC[] = "logDebug";
    const char logDirC[] = "logDir";
    const char logExpireC[] = "logExpire";
    const char logFlushC[] = "logFlush";
    const char automaticLogDirC[] = "logToTemporaryLogDir";
    const char proxyTypeC[] = "Proxy/type";
    const char proxyHostC[] = "Proxy/host";
    const char proxyPortC[] = "Proxy/port";
    const char proxyNeedsAuthC[] = "Proxy/needsAuth";
    const char proxyUserC[] = "Proxy/user";
    const char proxyPassC[] = "Proxy/pass";
    const char clientPreviousVersionC[] = "clientPreviousVersion";
    const char desktopEnterpriseChannelC[] = "desktopEnterpriseChannel";
    const char updateSegmentC[] = "updateSegment";
    const char exclFile[] = "sync-exclude.lst";
    const char legacyExclFile[] = "exclude.lst";

    // Stored intervals below these bounds are not used: the poll interval goes back to its
    // default, while the other two are raised to their minimum.
    constexpr chrono::milliseconds minRemotePollInterval{5000};
    constexpr chrono::milliseconds defaultRemotePollInterval{30000};
    constexpr chrono::milliseconds minNotificationRefreshInterval{60000};
    constexpr chrono::milliseconds minUpdateCheckInterval{300000};

    // Filled by the first settingsWithGroup() call and kept for the life of the process. A later
    // setConfDir() does not change it, so a custom folder has to be set before that first call.
    QString settingsPathCache;

    // Damaged settings files seen by this process: warned about and backed up once.
    QMutex damagedFilesMutex;
    // Both containers, and damagedFiles further down, are guarded by damagedFilesMutex. In the
    // hash, a path mapped to true has a backup and may be written; false means the backup failed
    // and writes stay refused until the file changes.
    QSet<QString> warnedDamagedFiles;
    QHash<QString, bool> backedUpDamagedFiles;

    // The target folder must already exist, since QFile::copy() creates no folders; sub-folders
    // are made just before the descent into them. QFile::copy() also refuses to replace a file, so
    // a name already present in the target ends the whole copy with false and leaves in place what
    // was copied so far.
    bool copyDirRecursive(QString from, QString to)
    {
        from += QDir::separator();
        to += QDir::separator();
        QDir dir(from);
        const auto files = dir.entryList(QDir::Files, QDir::Unsorted);
        for (const auto &file : files) {
            if (!QFile::copy(from + file, to + file))
                return false;
        }
        const auto dirs = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
        for (const auto &sub : dirs) {
            if (!QDir().mkpath(to + sub) || !copyDirRecursive(from + sub, to + sub))
                return false;
        }
        return true;
    }

    // Files found damaged, with the size and time they had then. QSettings
    // re-parses a file only when it changed, so only the first parse tells.
    struct DamagedState
    {
        qint64 size;
        QDateTime modified;
    };
    QHash<QString, DamagedState> damagedFiles;

    // A settings format that reads nothing and refuses every write, so that a
    // file which could neither be read nor saved is never replaced.
    QSettings::Format untouchableFormat()
    {
        // Registered once through the static: each registration uses up one of the few custom
        // format slots QSettings has. The read function reports success with an empty map, so
        // values read as unset instead of raising an error, while the write function fails and
        // thereby keeps the file's bytes.
        static const QSettings::Format format = QSettings::registerFormat(
            QStringLiteral("veldora-untouchable"),
            [](QIODevice &, QSettings::SettingsMap &) { return true; },
            [](QIODevice &, const QSettings::SettingsMap &) { return false; });
        return format;
    }

    // The settings file could not be read as a whole.
    bool isDamaged(QSettings &settings)
    {
        // QSettings reads lazily; make it parse before asking.
        settings.contains(QStringLiteral("__veldora_probe__"));
        const QString path = settings.fileName();
        const QFileInfo info(path);
        QMutexLocker locker(&damagedFilesMutex);
        if (settings.status() != QSettings::NoError) {
            // Size and time identify the bad content, so that a later QSettings object reporting
            // no error can still be recognised as looking at the same file.
            damagedFiles.insert(path, {info.size(), info.lastModified()});
            return true;
        }
        const auto it = damagedFiles.find(path);
        if (it == damagedFiles.end())
            return false;
        // A clean status is not enough while the fingerprint matches. For example, a file found
        // broken at 812 bytes that still has 812 bytes and the same modification time stays
        // damaged, even though this QSettings object reported NoError.
        if (info.exists() && it->size == info.size() && it->modified == info.lastModified())
            return true;
        // The file was replaced, repaired or removed, so its history is dropped. Should it break
        // again, it gets a new warning and a new backup instead of relying on the copy of the
        // earlier content.
        damagedFiles.erase(it);
        warnedDamagedFiles.remove(path);
        backedUpDamagedFiles.remove(path);
        return false;
    }

    // Where a settings key lives in a registry hive: its group and the part
    // before the last '/' are sub-keys, the rest is the value name.
    QVariant registryValue(const HKEY &root, const QString &baseKey, const QString &group, const QString &key)
    {
        // With an empty group and the key "Proxy/host", the path becomes baseKey\Proxy and the
        // value name is host. With the group "A/B" and the key "geometry", it becomes baseKey\A\B
        // and the name stays geometry.
        QString path = baseKey;
        if (!group.isEmpty())
            path += QLatin1Char('\\') + QString(group).replace(QLatin1Char('/'), QLatin1Char('\\'));
        QString name = key;
        const int slash = key.lastIndexOf(QLatin1Char('/'));
        if (slash >= 0) {
            path += QLatin1Char('\\') + key.left(slash).replace(QLatin1Char('/'), QLatin1Char('\\'));
            name = key.mid(slash + 1);
        }
        return Utility::registryGetKeyValue(root, path, name);
    }

    QString runningVersion()
    {
        return Theme::instance()->version();
    }
} // namespace

QString ConfigFile::_confDir;
QString ConfigFile::_discoveredLegacyConfigPath;
ConfigFile::MigrationPhase ConfigFile::_migrationPhase = ConfigFile::NotStarted;

ConfigFile::ConfigFile()
{
    // The application name is part of the folders QStandardPaths returns, so it must be set before
    // configFile() resolves the path below.
    QCoreApplication::setApplicationName(Theme::instance()->appName());
    QSettings::setDefaultFormat(QSettings::IniFormat);
    // Resolves the settings folder on first use; writes nothing.
    const QString config = configFile();
    QSettings settings(config, QSettings::IniFormat);
    // Asking here catches damage at the first parse. Later QSettings objects on the unchanged file
    // may report no error, and then only the entry recorded by this call tells that the content is
    // bad.
    isDamaged(settings);
    settings.beginGroup(defaultConnectionGroupName());
}

// Location

bool ConfigFile::setConfDir(const QString &value)
{
    // A refused value leaves the folder set before in use; the same holds when the path cannot be
    // created or names a file.
    if (value.isEmpty())
        return false;
    QFileInfo fi(value);
    if (!fi.exists())
        QDir().mkpath(value);
    // QFileInfo caches what it found, so without the refresh a folder just made by mkpath() would
    // still count as missing.
    fi.refresh();
    if (fi.exists() && fi.isDir()) {
        const QString dirPath = fi.absoluteFilePath();
        qCInfo(lcConfigFile) << "Using custom config dir " << dirPath;
        _confDir = dirPath;
        return true;
    }
    return false;
}

QString ConfigFile::configPath() const
{
    // The folder is resolved once and then kept in the static member, so the copy of an old folder
    // is attempted only while no folder is known. A folder given to setConfDir() beforehand skips
    // this lookup and the copy altogether.
    if (_confDir.isEmpty()) {
        const QString dataLocation = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        if (!QFileInfo(dataLocation).isDir()) {
            const QString oldLocation = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
            // The new folder has to be created first, because copyDirRecursive() expects its
            // target to exist.
            if (QFileInfo(oldLocation).isDir() && QDir().mkpath(dataLocation))
                copyDirRecursive(oldLocation, dataLocation);
        }
        _confDir = dataLocation;
    }
    return Utility::trailingSlashPath(_confDir);
}

QString ConfigFile::configFile() const
{
    return configPath() + Theme::instance()->configFileName();
}

bool ConfigFile::exists()
{
    return QFile::exists(configFile());
}

std::unique_ptr<QSettings> ConfigFile::settingsWithGroup(const QString &group, QObject *parent)
{
    if (settingsPathCache.isEmpty()) {
        ConfigFile cfg;
        settingsPathCache = cfg.configPath() + Theme::instance()->configFileName();
    }
    auto settings = std::make_unique<QSettings>(settingsPathCache, QSettings::IniFormat, parent);
    if (isDamaged(*settings)) {
        // The callers write accounts and folders; keep what is there first.
        ConfigFile cfg;
        // openForWriting() backs up the file of the current settings folder. If that is not the
        // cached path, its success would say nothing about the file opened here, so the paths are
        // compared first.
        if (cfg.configFile() != settingsPathCache || !cfg.openForWriting()) {
            qCWarning(lcConfigFile) << "Changes to" << group << "will not be saved: the config file" << settingsPathCache
                                    << "cannot be read and could not be backed up";
            // Callers get a usable object in either case and need no null check; with this format
            // their changes are dropped instead of replacing the unreadable file.
            settings = std::make_unique<QSettings>(settingsPathCache, untouchableFormat(), parent);
        }
    }
    settings->beginGroup(group);
    return settings;
}

QString ConfigFile::defaultConnectionGroupName() const
{
    return Theme::instance()->appName();
}

// Takes a file name inside the settings folder and returns the full path of the copy, or an empty
// string when copying failed. The copy lies beside the original as name.backup_yyyyMMdd_HHmmss,
// followed by an underscore and the stored client version if there is one.
QString ConfigFile::backup(const QString &fileName) const
{
    const QString baseFilePath = configPath() + fileName;
    // When openForWriting() asks for the backup the file is unreadable, so this returns an empty
    // string and the copy's name ends after the time.
    const QString versionString = clientVersionString();
    const QString versionPart = versionString.isEmpty() ? QString() : QLatin1Char('_') + versionString;
    const QString backupFile = QStringLiteral("%1.backup_%2%3")
                                   .arg(baseFilePath)
                                   .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")))
                                   .arg(versionPart);
    // QFile::copy() does not replace files, so a second backup under the same name, within the
    // same second, fails and leaves the first one intact.
    if (!QFile::copy(baseFilePath, backupFile)) {
        qCWarning(lcConfigFile) << "Failed to create a backup of the config file" << baseFilePath;
        return QString();
    }
    return backupFile;
}

// Returns null for a damaged file, which callers must turn into their default. The warning is
// logged once per damaged state, since getters may run often.
std::unique_ptr<QSettings> ConfigFile::openForReading() const
{
    auto settings = std::make_unique<QSettings>(configFile(), QSettings::IniFormat);
    if (!isDamaged(*settings))
        return settings;
    // Taken only after isDamaged() has returned, because that function locks the same
    // non-recursive mutex.
    QMutexLocker locker(&damagedFilesMutex);
    if (!warnedDamagedFiles.contains(settings->fileName())) {
        warnedDamagedFiles.insert(settings->fileName());
        qCWarning(lcConfigFile) << "The config file" << settings->fileName() << "cannot be read ("
                                << settings->status() << "), using the default values";
    }
    return nullptr;
}

// Returns null when writing would destroy content that could not be saved, and callers then drop
// the change. The outcome of the first backup attempt is remembered, so further writes to the same
// damaged file neither pile up copies nor retry a failed one.
std::unique_ptr<QSettings> ConfigFile::openForWriting() const
{
    auto settings = std::make_unique<QSettings>(configFile(), QSettings::IniFormat);
    if (!isDamaged(*settings))
        return settings;

    // Writing would replace what could not be read: keep a copy first.
    const QString path = settings->fileName();
    {
        // The lock ends with this block on purpose: backup() reads the client version, which leads
        // back into isDamaged() and its lock on the same mutex, and holding it here would
        // deadlock.
        QMutexLocker locker(&damagedFilesMutex);
        const auto it = backedUpDamagedFiles.constFind(path);
        if (it != backedUpDamagedFiles.constEnd())
            return *it ? std::move(settings) : nullptr;
    }
    const QString copy = QFileInfo::exists(path) ? backup(QFileInfo(path).fileName()) : QString();
    QMutexLocker locker(&damagedFilesMutex);
    // An empty path from backup() is recorded as false, which makes later calls return null
    // without trying again.
    backedUpDamagedFiles.insert(path, !copy.isEmpty());
    if (copy.isEmpty()) {
        qCWarning(lcConfigFile) << "Not writing to the config file" << path << "which cannot be read and could not be backed up";
        return nullptr;
    }
    qCWarning(lcConfigFile) << "The config file" << path << "could not be read; its content was saved as" << copy;
    return settings;
}

// The lookup used for settings without a registry default. An empty group means the top level of
// the file, and a key may carry its own group, as in "Proxy/type". The default is returned both
// for a missing key and for a file that cannot be read.
QVariant ConfigFile::fileValue(const QString &key, const QString &group, const QVariant &defaultValue) const
{
    auto settings = openForReading();
    if (!settings)
        return defaultValue;
    if (!group.isEmpty())
        settings->beginGroup(group);
    return settings->value(key, defaultValue);
}

void ConfigFile::writeValue(const QString &group, const QString &key, const QVariant &value) const
{
    auto settings = openForWriting();
    if (!settings)
        return;
    if (!group.isEmpty())
        settings->beginGroup(group);
    settings->setValue(key, value);
    // Written out at once, so that the next getter, which opens its own QSettings, and other
    // processes see the value.
    settings->sync();
}

// While settings of the unbranded client are being taken over, its registry keys are read as well;
// before and after that phase the running client's own name counts.
QString ConfigFile::registryAppName() const
{
    return isUnbrandedToBrandedMigrationInProgress() ? QString::fromLatin1(unbrandedAppName) : Theme::instance()->appName();
}

// The file wins over the machine-wide registry value, which in turn wins over the caller's
// default. With 8080 in the registry and 3128 in the file for the same key, the result is 3128;
// without the file entry it is 8080.
QVariant ConfigFile::getValue(const QString &param, const QString &group, const QVariant &defaultValue) const
{
    const QString machineKey = QStringLiteral("Software\\%1\\%2").arg(QLatin1String(vendorKeyWord), registryAppName());
    QVariant systemSetting = registryValue(HKEY_LOCAL_MACHINE, machineKey, group, param);
    if (!systemSetting.isValid())
        systemSetting = defaultValue;
    return fileValue(param, group, systemSetting);
}

// Policies are looked up by name without a group, the user's before the machine's. Callers pass
// the result of getValue() as the default, which ranks a policy above the file, the file above the
// machine-wide value, and that above the built-in default.
QVariant ConfigFile::getPolicySetting(const QString &policy, const QVariant &defaultValue) const
{
    const QString policyKey = QStringLiteral("Software\\Policies\\%1\\%2").arg(QLatin1String(vendorKeyWord), registryAppName());
    const QVariant userPolicy = registryValue(HKEY_CURRENT_USER, policyKey, QString(), policy);
    if (userPolicy.isValid())
        return userPolicy;
    const QVariant machinePolicy = registryValue(HKEY_LOCAL_MACHINE, policyKey, QString(), policy);
    if (machinePolicy.isValid())
        return machinePolicy;
    return defaultValue;
}

// Writes at the top level of the file, unlike storeData(), where an empty group stands for the
// default connection's group.
void ConfigFile::setValue(const QString &key, const QVariant &value)
{
    writeValue(QString(), key, value);
}

void ConfigFile::storeData(const QString &group, const QString &key, const QVariant &value)
{
    writeValue(group.isEmpty() ? defaultConnectionGroupName() : group, key, value);
}

// Returns an invalid QVariant when the key is missing or the file cannot be read; dataExists()
// cannot tell those two cases apart either.
QVariant ConfigFile::retrieveData(const QString &group, const QString &key) const
{
    return fileValue(key, group.isEmpty() ? defaultConnectionGroupName() : group, QVariant());
}

void ConfigFile::removeData(const QString &group, const QString &key)
{
    auto settings = openForWriting();
    if (!settings)
        return;
    settings->beginGroup(group.isEmpty() ? defaultConnectionGroupName() : group);
    // No explicit sync() is needed here, as the QSettings destructor writes pending changes when
    // the function returns.
    settings->remove(key);
}

bool ConfigFile::dataExists(const QString &group, const QString &key) const
{
    auto settings = openForReading();
    if (!settings)
        return false;
    settings->beginGroup(group.isEmpty() ? defaultConnectionGroupName() : group);
    return settings->contains(key);
}

// Migration

ConfigFile::MigrationPhase ConfigFile::migrationPhase() const
{
    return _migrationPhase;
}

// The phase only moves forward: a call with an earlier or equal phase is ignored, so the order of
// the enum values matters and a finished step cannot be reopened.
void ConfigFile::setMigrationPhase(MigrationPhase phase)
{
    if (phase > _migrationPhase)
        _migrationPhase = phase;
}

bool ConfigFile::isMigrationInProgress() const
{
    return _migrationPhase != NotStarted && _migrationPhase != Done;
}

// True only for a branded client, meaning one whose application name differs from the unbranded
// one; it switches registryAppName() to the old keys.
bool ConfigFile::isUnbrandedToBrandedMigrationInProgress() const
{
    return isMigrationInProgress() && Theme::instance()->appName() != QLatin1String(unbrandedAppName);
}

QString ConfigFile::clientVersionString() const
{
    return fileValue(QLatin1String(clientVersionC), QString(), QString()).toString();
}

void ConfigFile::setClientVersionString(const QString &version)
{
    setValue(QLatin1String(clientVersionC), version);
}

QString ConfigFile::clientPreviousVersionString() const
{
    return fileValue(QLatin1String(clientPreviousVersionC), QString(), QString()).toString();
}

void ConfigFile::setClientPreviousVersionString(const QString &version)
{
    setValue(QLatin1String(clientPreviousVersionC), version);
}

// Compares the running version with the one stored in the file. If none is stored, it parses to a
// version with 0 segments, so a first run counts as a change against, say, a three-segment running
// version.
bool ConfigFile::hasVersionChanged() const
{
    const auto current = QVersionNumber::fromString(runningVersion());
    const auto stored = QVersionNumber::fromString(clientVersionString());
    if (current.segmentCount() != stored.segmentCount())
        return true;
    return QVersionNumber::compare(current, stored) != 0;
}

// The comparison is numeric per segment, so 3.10.0 counts as newer than 3.9.1, where a string
// comparison would say the opposite. A missing previous version parses to the null version, which
// is older than a numbered one, and so reads as an upgrade.
bool ConfigFile::isUpgrade() const
{
    return QVersionNumber::fromString(runningVersion()) > QVersionNumber::fromString(clientPreviousVersionString());
}

bool ConfigFile::isDowngrade() const
{
    return QVersionNumber::fromString(clientPreviousVersionString()) > QVersionNumber::fromString(runningVersion());
}

// Two stored values take part: the last client version must differ from the running one, and the
// previous version must be older or newer than it. If the previous version equals the running one,
// neither direction holds and the result is false.
bool ConfigFile::shouldTryToMigrate() const
{
    return hasVersionChanged() && (isUpgrade() || isDowngrade());
}

// Asks for exactly the SetupFolders phase, not for a migration in general, and for a legacy folder
// discovered earlier through setDiscoveredLegacyConfigPath().
bool ConfigFile::shouldTryUnbrandedToBrandedMigration() const
{
    return _migrationPhase == SetupFolders && Theme::instance()->appName() != QLatin1String(unbrandedAppName)
        && !_discoveredLegacyConfigPath.isEmpty();
}

QString ConfigFile::discoveredLegacyConfigPath()
{
    return _discoveredLegacyConfigPath;
}

void ConfigFile::setDiscoveredLegacyConfigPath(const QString &discoveredLegacyConfigPath)
{
    if (_discoveredLegacyConfigPath == discoveredLegacyConfigPath)
        return;
    _discoveredLegacyConfigPath = discoveredLegacyConfigPath;
}

// Update channels

namespace {
QList<QString> &updateChannelsForTests()
{
    static QList<QString> channels;
    return channels;
}
}

void ConfigFile::setValidUpdateChannelsForTests(const QList<QString> &channels)
{
    updateChannelsForTests() = channels;
}

// A list set for tests replaces the built-in one for branded and unbranded clients alike; setting
// an empty list restores the normal choice.
QList<QString> ConfigFile::validUpdateChannels() const
{
    if (!updateChannelsForTests().isEmpty())
        return updateChannelsForTests();
    if (Theme::instance()->isBranded())
        return {QStringLiteral("stable")};
    return {QStringLiteral("stable"), QStringLiteral("enterprise")};
}

// Branded clients get "stable" whatever is stored. Otherwise the channel stored from the server is
// taken if it is valid, and since an unset one reads as "stable", the version suffix is consulted
// only when the stored channel is not in the valid list.
QString ConfigFile::defaultUpdateChannel() const
{
    const bool branded = Theme::instance()->isBranded();
    const auto valid = validUpdateChannels();
    const QString serverChannel = desktopEnterpriseChannel();
    if (!branded && valid.contains(serverChannel)) {
        qCWarning(lcConfigFile) << "Default update channel is" << serverChannel
                                << "because that is the desktop enterprise channel returned by the server.";
        return serverChannel;
    }
    const QString suffix = Theme::instance()->versionSuffix();
    if (!branded && valid.contains(suffix)) {
        qCWarning(lcConfigFile) << "Default update channel is" << suffix << "because of the version suffix of the current client.";
        return suffix;
    }
    qCWarning(lcConfigFile) << "Default update channel is" << QStringLiteral("stable");
    return QStringLiteral("stable");
}

QString ConfigFile::currentUpdateChannel() const
{
    // The default is an argument and so is worked out first: defaultUpdateChannel() writes its log
    // line even when the file holds a channel.
    return fileValue(QLatin1String(updateChannelC), QString(), defaultUpdateChannel()).toString();
}

void ConfigFile::setUpdateChannel(const QString &channel)
{
    const auto valid = validUpdateChannels();
    // An unknown channel leaves the stored one in place. The list depends on branding, so
    // "enterprise" is refused by a branded client unless a test list allows it.
    if (!valid.contains(channel)) {
        qCWarning(lcConfigFile) << "Received invalid update channel:" << channel << "can only accept" << valid << ". Ignoring.";
        return;
    }
    setValue(QLatin1String(updateChannelC), channel);
}

QString ConfigFile::desktopEnterpriseChannel() const
{
    return fileValue(QLatin1String(desktopEnterpriseChannelC), QString(), QStringLiteral("stable")).toString();
}

void ConfigFile::setDesktopEnterpriseChannel(const QString &channel)
{
    setValue(QLatin1String(desktopEnterpriseChannelC), channel);
}

int ConfigFile::updateSegment() const
{
    // The default of -1 lies outside the accepted range, so an unset segment takes the same path
    // as an invalid one and is drawn anew.
    const int segment = fileValue(QLatin1String(updateSegmentC), QString(), -1).toInt();
    if (segment >= 0 && segment <= 99)
        return segment;
    const int drawn = Utility::rand() % 99;
    // Stored right away so that later calls return the same number. If the file cannot be written,
    // the next call draws again.
    writeValue(QString(), QLatin1String(updateSegmentC), drawn);
    return drawn;
}

void ConfigFile::cleanUpdaterConfiguration()
{
    auto settings = openForWriting();
    if (!settings)
        return;
    settings->beginGroup(QStringLiteral("Updater"));
    settings->remove(QStringLiteral("autoUpdateAttempted"));
    settings->remove(QStringLiteral("updateTargetVersion"));
    settings->remove(QStringLiteral("updateTargetVersionString"));
    settings->remove(QStringLiteral("updateAvailable"));
    settings->sync();
}

// Drops the global bandwidth settings from the file. The getters then fall back to the
// machine-wide registry values or, without those, to modes of 0 and limits of 10 for upload and 80
// for download.
void ConfigFile::cleanupGlobalNetworkConfiguration()
{
    auto settings = openForWriting();
    if (!settings)
        return;
    settings->remove(QLatin1String(useUploadLimitC));
    settings->remove(QLatin1String(useDownloadLimitC));
    settings->remove(QLatin1String(uploadLimitC));
    settings->remove(QLatin1String(downloadLimitC));
    settings->sync();
}

// Exclude lists

namespace {
QString &systemExcludeFileForTests()
{
    static QString file;
    return file;
}
}

void ConfigFile::setExcludeFileFromSystemForTests(const QString &file)
{
    systemExcludeFileForTests() = file;
}

QString ConfigFile::excludeFileFromSystem()
{
    if (!systemExcludeFileForTests().isEmpty())
        return systemExcludeFileForTests();
    // An installed program reads the list from the system's settings folder; one in the build tree has
    // its copy beside it.
    const QDir programFolder(QCoreApplication::applicationDirPath());
    // The configured part is relative to the program's folder; cleanPath() resolves its ".."
    // steps, so the test looks at one plain path.
    const QFileInfo installed(QDir::cleanPath(programFolder.absoluteFilePath(QStringLiteral(VELDORA_SYSCONFDIR_FROM_BINDIR "/") + QLatin1String(exclFile))));
    if (installed.isFile())
        return installed.absoluteFilePath();
    return QFileInfo(programFolder, QLatin1String(exclFile)).absoluteFilePath();
}

QString ConfigFile::excludeFile(Scope scope) const
{
    if (scope == SystemScope)
        return excludeFileFromSystem();
    const QString folder = scope == UserScope ? configPath() : _discoveredLegacyConfigPath;
    // Without a discovered installation there is no legacy list; an empty
    // folder would name the current directory.
    if (folder.isEmpty())
        return QString();
    const QDir dir(folder);
    // The current name is preferred and the older name is used only when the current file cannot
    // be read. If neither is readable, the current name is still returned, which gives callers a
    // path at which to create the list.
    const QFileInfo current(dir, QLatin1String(exclFile));
    if (current.isReadable())
        return current.absoluteFilePath();
    const QFileInfo legacy(dir, QLatin1String(legacyExclFile));
    if (legacy.isReadable())
        return legacy.absoluteFilePath();
    return current.absoluteFilePath();
}

void ConfigFile::setupDefaultExcludeFilePaths(ExcludedFiles &excludedFiles)
{
    ConfigFile cfg;
    const QString systemList = cfg.excludeFile(SystemScope);
    const QString userList = cfg.excludeFile(UserScope);
    const QString legacyList = cfg.excludeFile(LegacyScope);

    // The copy succeeds only where no file exists at the user path, as QFile::copy() refuses to
    // replace one; with a user list present, control goes on to the steps below.
    if (Theme::instance()->isBranded() && QFile::exists(systemList) && QFile::copy(systemList, userList)) {
        qCInfo(lcConfigFile) << "Overwriting user list" << userList << "with system list" << systemList;
        excludedFiles.addExcludeFilePath(systemList);
        return;
    }

    // A missing user list is filled from the legacy installation first, so that the user's own
    // rules survive, and from the system list only if that copy is not possible.
    if (!QFile::exists(userList)) {
        qCInfo(lcConfigFile) << "User defined ignore list does not exist:" << userList;
        if (!legacyList.isEmpty() && QFile::exists(legacyList) && QFile::copy(legacyList, userList)) {
            qCInfo(lcConfigFile) << "Migrating legacy list" << legacyList << "to user list" << userList;
        } else if (QFile::copy(systemList, userList)) {
            qCInfo(lcConfigFile) << "Migrating system list" << systemList << "to user list" << userList;
        }
    }

    // Tested again because the copies above may have created the file. If both failed, the system
    // list is registered directly, so ignore rules still apply.
    if (QFile::exists(userList)) {
        qCInfo(lcConfigFile) << "Adding user defined ignore list to trelm:" << userList;
        excludedFiles.addExcludeFilePath(userList);
    } else {
        qCInfo(lcConfigFile) << "Adding system ignore list to trelm:" << systemList;
        excludedFiles.addExcludeFilePath(systemList);
    }
}

// Window geometry

void ConfigFile::saveGeometry(QWidget *w)
{
    // The object name becomes the group in the file, so a widget needs a name, and two widgets
    // with the same name would share one stored geometry.
    TWC_ASSERT(!w->objectName().isNull());
    writeValue(w->objectName(), QLatin1String(geometryC), w->saveGeometry());
}

void ConfigFile::restoreGeometry(QWidget *w)
{
    // Without a stored value the byte array is empty; Qt then returns false and leaves the
    // widget's geometry as it is.
    w->restoreGeometry(getValue(QLatin1String(geometryC), w->objectName()).toByteArray());
}

void ConfigFile::saveGeometryHeader(QHeaderView *header)
{
    if (!header)
        return;
    TWC_ASSERT(!header->objectName().isEmpty());
    writeValue(header->objectName(), QLatin1String(geometryC), header->saveState());
}

void ConfigFile::restoreGeometryHeader(QHeaderView *header)
{
    if (!header)
        return;
    TWC_ASSERT(!header->objectName().isNull());
    header->restoreState(fileValue(QLatin1String(geometryC), header->objectName(), QVariant()).toByteArray());
}

// General and sync behaviour

int ConfigFile::timeout() const
{
    return fileValue(QLatin1String(timeoutC), QString(), 300).toInt();
}

qint64 ConfigFile::chunkSize() const
{
    // 100 * 1024 * 1024 = 104857600 bytes, the same default as maxChunkSize(); the minimum
    // defaults to 5242880. The three values are read independently and are not checked against
    // each other here.
    return fileValue(QLatin1String(chunkSizeC), QString(), qint64(100LL * 1024 * 1024)).toLongLong();
}

qint64 ConfigFile::minChunkSize() const
{
    return fileValue(QLatin1String(minChunkSizeC), QString(), qint64(5LL * 1024 * 1024)).toLongLong();
}

qint64 ConfigFile::maxChunkSize() const
{
    return fileValue(QLatin1String(maxChunkSizeC), QString(), qint64(100LL * 1024 * 1024)).toLongLong();
}

chrono::milliseconds ConfigFile::targetChunkUploadDuration() const
{
    return chrono::milliseconds(fileValue(QLatin1String(targetChunkUploadDurationC), QString(), qint64(60000)).toLongLong());
}

int ConfigFile::deleteFilesThreshold() const
{
    return fileValue(QLatin1String(deleteFilesThresholdC), QString(), 100).toInt();
}

void ConfigFile::setDeleteFilesThreshold(int thresholdFileCount)
{
    setValue(QLatin1String(deleteFilesThresholdC), thresholdFileCount);
}

bool ConfigFile::promptDeleteFiles() const
{
    return fileValue(QLatin1String(promptDeleteC), QString(), false).toBool();
}

void ConfigFile::setPromptDeleteFiles(bool promptDeleteFiles)
{
    setValue(QLatin1String(promptDeleteC), promptDeleteFiles);
}

bool ConfigFile::moveToTrash() const
{
    return getValue(QLatin1String(moveToTrashC), QString(), false).toBool();
}

void ConfigFile::setMoveToTrash(bool enable)
{
    setValue(QLatin1String(moveToTrashC), enable);
}

bool ConfigFile::forceLoginV2() const
{
    return getValue(QLatin1String(forceLoginV2C), QString(), false).toBool();
}

void ConfigFile::setForceLoginV2(bool enable)
{
    setValue(QLatin1String(forceLoginV2C), enable);
}

bool ConfigFile::isVfsEnabled() const
{
    return fileValue(QLatin1String(isVfsEnabledC), QString(), false).toBool();
}

void ConfigFile::setVfsEnabled(bool enabled)
{
    setValue(QLatin1String(isVfsEnabledC), enabled);
}

QString ConfigFile::overrideServerUrl() const
{
    return fileValue(QLatin1String(overrideServerUrlC), QString(), QString()).toString();
}

void ConfigFile::setOverrideServerUrl(const QString &url)
{
    setValue(QLatin1String(overrideServerUrlC), url);
}

QString ConfigFile::overrideLocalDir() const
{
    return fileValue(QLatin1String(overrideLocalDirC), QString(), QString()).toString();
}

void ConfigFile::setOverrideLocalDir(const QString &localDir)
{
    setValue(QLatin1String(overrideLocalDirC), localDir);
}

bool ConfigFile::confirmExternalStorage() const
{
    // The file or machine-wide value is only the fallback for the policy. The setter writes to the
    // file alone, so while a policy is present, a changed setting is stored but has no effect.
    const QVariant fallback = getValue(QLatin1String(confirmExternalStorageC), QString(), true);
    return getPolicySetting(QLatin1String(confirmExternalStorageC), fallback).toBool();
}

void ConfigFile::setConfirmExternalStorage(bool enabled)
{
    setValue(QLatin1String(confirmExternalStorageC), enabled);
}

std::pair<bool, qint64> ConfigFile::newBigFolderSizeLimit() const
{
    const QVariant fallback = getValue(QLatin1String(newBigFolderSizeLimitC), QString(), Theme::instance()->newBigFolderSizeLimit());
    const qint64 value = getPolicySetting(QLatin1String(newBigFolderSizeLimitC), fallback).toLongLong();
    // A negative limit switches the check off regardless of the separate flag. A stored -1 gives
    // {false, 0}, while 500 with the flag set gives {true, 500}; the number itself is never
    // negative for callers.
    const bool use = value >= 0 && useNewBigFolderSizeLimit();
    return {use, qMax<qint64>(0, value)};
}

void ConfigFile::setNewBigFolderSizeLimit(bool isChecked, qint64 mbytes)
{
    setValue(QLatin1String(newBigFolderSizeLimitC), mbytes);
    setValue(QLatin1String(useNewBigFolderSizeLimitC), isChecked);
}

bool ConfigFile::useNewBigFolderSizeLimit() const
{
    const QVariant fallback = getValue(QLatin1String(useNewBigFolderSizeLimitC), QString(), true);
    return getPolicySetting(QLatin1String(useNewBigFolderSizeLimitC), fallback).toBool();
}

bool ConfigFile::notifyExistingFoldersOverLimit() const
{
    const QVariant fallback = getValue(QLatin1String(notifyExistingFoldersOverLimitC), QString(), false);
    return getPolicySetting(QLatin1String(notifyExistingFoldersOverLimitC), fallback).toBool();
}

void ConfigFile::setNotifyExistingFoldersOverLimit(bool notify)
{
    setValue(QLatin1String(notifyExistingFoldersOverLimitC), notify);
}

bool ConfigFile::stopSyncingExistingFoldersOverLimit() const
{
    const bool notify = notifyExistingFoldersOverLimit();
    // Unless set on its own, this follows the notification setting, including a policy on it: with
    // notifications on and nothing stored here, the result is true.
    const QVariant fallback = getValue(QLatin1String(stopSyncingExistingFoldersOverLimitC), QString(), notify);
    return getPolicySetting(QLatin1String(stopSyncingExistingFoldersOverLimitC), fallback).toBool();
}

void ConfigFile::setStopSyncingExistingFoldersOverLimit(bool stopSyncing)
{
    setValue(QLatin1String(stopSyncingExistingFoldersOverLimitC), stopSyncing);
}

// Intervals

chrono::milliseconds ConfigFile::remotePollInterval(const QString &connection) const
{
    const QString group = connection.isEmpty() ? defaultConnectionGroupName() : connection;
    const auto interval = chrono::milliseconds(
        fileValue(QLatin1String(remotePollIntervalC), group, qint64(defaultRemotePollInterval.count())).toLongLong());
    // Too small a value goes back to the default, not to the minimum: a stored 3000 gives 30000,
    // while 5000 is accepted as it stands. Text that is no number reads as 0 and gives 30000 too.
    if (interval < minRemotePollInterval) {
        qCWarning(lcConfigFile) << "Remote Interval is less than 5 seconds, reverting to" << defaultRemotePollInterval.count();
        return defaultRemotePollInterval;
    }
    return interval;
}

void ConfigFile::setRemotePollInterval(chrono::milliseconds interval, const QString &connection)
{
    // Refused before anything is written, so the interval stored earlier stays in force.
    if (interval < minRemotePollInterval) {
        qCWarning(lcConfigFile) << "Remote Poll interval of " << interval.count() << " is below five seconds.";
        return;
    }
    writeValue(connection.isEmpty() ? defaultConnectionGroupName() : connection, QLatin1String(remotePollIntervalC),
               qint64(interval.count()));
}

chrono::milliseconds ConfigFile::forceSyncInterval(const QString &connection) const
{
    // The poll interval comes back already validated, so it can serve as the lower bound. With the
    // default of 30000, a stored force interval of 10000 gives 30000; with nothing stored the
    // result is 7200000 ms, or two hours.
    const auto pollInterval = remotePollInterval(connection);
    const QString group = connection.isEmpty() ? defaultConnectionGroupName() : connection;
    const auto interval = chrono::milliseconds(fileValue(QLatin1String(forceSyncIntervalC), group, qint64(7200000)).toLongLong());
    if (interval < pollInterval) {
        qCWarning(lcConfigFile) << "Force sync interval is less than the remote poll interval, reverting to" << pollInterval.count();
        return pollInterval;
    }
    return interval;
}

chrono::milliseconds ConfigFile::fullLocalDiscoveryInterval() const
{
    // Defaults to 3600000 ms, one hour. It is read from the default connection's group and, unlike
    // the other intervals, has no lower bound.
    return chrono::milliseconds(
        fileValue(QLatin1String(fullLocalDiscoveryIntervalC), defaultConnectionGroupName(), qint64(3600000)).toLongLong());
}

chrono::milliseconds ConfigFile::notificationRefreshInterval(const QString &connection) const
{
    const QString group = connection.isEmpty() ? defaultConnectionGroupName() : connection;
    const auto interval = chrono::milliseconds(fileValue(QLatin1String(notificationRefreshIntervalC), group, qint64(60000)).toLongLong());
    // Raised to the minimum: a stored 20000 becomes 60000, which is also the default.
    if (interval < minNotificationRefreshInterval) {
        qCWarning(lcConfigFile) << "Notification refresh interval smaller than one minute, setting to one minute";
        return minNotificationRefreshInterval;
    }
    return interval;
}

chrono::milliseconds ConfigFile::updateCheckInterval(const QString &connection) const
{
    const QString group = connection.isEmpty() ? defaultConnectionGroupName() : connection;
    // 36000000 ms is ten hours. A stored 60000 is raised to the five-minute bound of 300000.
    const auto interval = chrono::milliseconds(fileValue(QLatin1String(updateCheckIntervalC), group, qint64(36000000)).toLongLong());
    if (interval < minUpdateCheckInterval) {
        qCWarning(lcConfigFile) << "Update check interval less than five minutes, resetting to 5 minutes";
        return minUpdateCheckInterval;
    }
    return interval;
}

bool ConfigFile::autoUpdateCheck(const QString &connection) const
{
    const QString group = connection.isEmpty() ? defaultConnectionGroupName() : connection;
    // The connection's value is looked up first but ranks lower, since it is only the default for
    // the lookup without a group. The order from strongest to weakest is policy, top-level value,
    // connection value, true.
    QVariant value = getValue(QLatin1String(autoUpdateCheckC), group, true);
    value = getValue(QLatin1String(autoUpdateCheckC), QString(), value);
    return getPolicySetting(QLatin1String(autoUpdateCheckC), value).toBool();
}

void ConfigFile::setAutoUpdateCheck(bool autoCheck, const QString &connection)
{
    // Goes into the connection's group, so a top-level value or a policy still outranks what is
    // set here.
    writeValue(connection.isEmpty() ? defaultConnectionGroupName() : connection, QLatin1String(autoUpdateCheckC), autoCheck);
}

bool ConfigFile::skipUpdateCheck(const QString &connection) const
{
    const QString group = connection.isEmpty() ? defaultConnectionGroupName() : connection;
    // The same ranking as in autoUpdateCheck(), with false at its end: a top-level true makes all
    // connections skip the check unless a policy says otherwise.
    QVariant value = getValue(QLatin1String(skipUpdateCheckC), group, false);
    value = getValue(QLatin1String(skipUpdateCheckC), QString(), value);
    return getPolicySetting(QLatin1String(skipUpdateCheckC), value).toBool();
}

void ConfigFile::setSkipUpdateCheck(bool skip, const QString &connection)
{
    writeValue(connection.isEmpty() ? defaultConnectionGroupName() : connection, QLatin1String(skipUpdateCheckC), skip);
}

// Desktop integration and notifications

QString ConfigFile::language() const
{
    return fileValue(QLatin1String(languageC), QString(), QString()).toString();
}

void ConfigFile::setLanguage(const QString &language)
{
    setValue(QLatin1String(languageC), language);
}

bool ConfigFile::launchOnSystemStartup() const
{
    return fileValue(QLatin1String(launchOnSystemStartupC), QString(), true).toBool();
}

void ConfigFile::setLaunchOnSystemStartup(bool autostart)
{
    setValue(QLatin1String(launchOnSystemStartupC), autostart);
}

bool ConfigFile::monoIcons() const
{
    return fileValue(QLatin1String(monoIconsC), QString(), false).toBool();
}

void ConfigFile::setMonoIcons(bool useMonoIcons)
{
    setValue(QLatin1String(monoIconsC), useMonoIcons);
}

bool ConfigFile::optionalServerNotifications() const
{
    return fileValue(QLatin1String(optionalServerNotificationsC), QString(), true).toBool();
}

void ConfigFile::setOptionalServerNotifications(bool show)
{
    setValue(QLatin1String(optionalServerNotificationsC), show);
}

bool ConfigFile::showCallNotifications() const
{
    return fileValue(QLatin1String(showCallNotificationsC), QString(), true).toBool();
}

void ConfigFile::setShowCallNotifications(bool show)
{
    setValue(QLatin1String(showCallNotificationsC), show);
}

bool ConfigFile::showChatNotifications() const
{
    return fileValue(QLatin1String(showChatNotificationsC), QString(), true).toBool();
}

void ConfigFile::setShowChatNotifications(bool show)
{
    setValue(QLatin1String(showChatNotificationsC), show);
}

bool ConfigFile::showInExplorerNavigationPane() const
{
    // Windows has the side bar's cloud entries from Windows 10 on; GTK file managers always have bookmarks.
    const auto current = QOperatingSystemVersion::current();
    // The system type is tested first because QOperatingSystemVersion comparisons between
    // different systems yield false, which would turn the default off outside Windows.
    const bool defaultValue = current.type() != QOperatingSystemVersion::Windows || current >= QOperatingSystemVersion::Windows10;
    return fileValue(QLatin1String(showInExplorerNavigationPaneC), QString(), defaultValue).toBool();
}

void ConfigFile::setShowInExplorerNavigationPane(bool show)
{
    setValue(QLatin1String(showInExplorerNavigationPaneC), show);
}

bool ConfigFile::showExperimentalOptions() const
{
    return fileValue(QLatin1String(showExperimentalOptionsC), QString(), false).toBool();
}

bool ConfigFile::showConfigBackupWarning() const
{
    return getValue(QLatin1String(showConfigBackupWarningC), QString(), false).toBool();
}

bool ConfigFile::showMainDialogAsNormalWindow() const
{
    return getValue(QLatin1String(showMainDialogAsNormalWindowC), QString(), false).toBool();
}

// Logging

bool ConfigFile::logDebug() const
{
    return fileValue(QLatin1String(logDebugC), QString(), false).toBool();
}

void ConfigFile::setLogDebug(bool enabled)
{
    setValue(QLatin1String(logDebugC), enabled);
}

QString ConfigFile::logDir() const
{
    return fileValue(QLatin1String(logDirC), QString(), QString(configPath() + QStringLiteral("/logs"))).toString();
}

void ConfigFile::setLogDir(const QString &dir)
{
    setValue(QLatin1String(logDirC), dir);
}

int ConfigFile::logExpire() const
{
    return fileValue(QLatin1String(logExpireC), QString(), 24).toInt();
}

void ConfigFile::setLogExpire(int hours)
{
    setValue(QLatin1String(logExpireC), hours);
}

bool ConfigFile::logFlush() const
{
    return fileValue(QLatin1String(logFlushC), QString(), false).toBool();
}

void ConfigFile::setLogFlush(bool enabled)
{
    setValue(QLatin1String(logFlushC), enabled);
}

bool ConfigFile::automaticLogDir() const
{
    return fileValue(QLatin1String(automaticLogDirC), QString(), false).toBool();
}

void ConfigFile::setAutomaticLogDir(bool enabled)
{
    setValue(QLatin1String(automaticLogDirC), enabled);
}

// Proxy and bandwidth

QString ConfigFile::keychainProxyPasswordKey() const
{
    return QStringLiteral("proxy-password");
}

int ConfigFile::proxyType() const
{
    // Returns the system-default type without reading the stored one, so the user's choice is
    // still in the file if the theme no longer forces this.
    if (Theme::instance()->forceSystemNetworkProxy())
        return 0;
    return getValue(QLatin1String(proxyTypeC), QString(), 0).toInt();
}

QString ConfigFile::proxyHostName() const
{
    return getValue(QLatin1String(proxyHostC), QString(), QString()).toString();
}

int ConfigFile::proxyPort() const
{
    return getValue(QLatin1String(proxyPortC), QString(), 0).toInt();
}

bool ConfigFile::proxyNeedsAuth() const
{
    return getValue(QLatin1String(proxyNeedsAuthC), QString(), false).toBool();
}

QString ConfigFile::proxyUser() const
{
    return getValue(QLatin1String(proxyUserC), QString(), QString()).toString();
}

QString ConfigFile::proxyPassword() const
{
    // A password left in the settings is Base64 text and takes precedence over the keychain. For
    // this reason setProxyType() removes the entry after a successful keychain write; an old one
    // would otherwise be returned here and written over the newer password.
    const QByteArray passEncoded = getValue(QLatin1String(proxyPassC)).toByteArray();
    QString password = QString::fromUtf8(QByteArray::fromBase64(passEncoded));
    const QString key = keychainProxyPasswordKey();

    if (password.isEmpty()) {
        auto *job = new KeychainChunk::ReadJob(key);
        // If the keychain cannot be read, the password stays empty, which callers cannot tell from
        // having none stored.
        if (job->exec())
            password = job->textData();
        return password;
    }

    // An older version kept the password here; move it into the keychain.
    auto *job = new KeychainChunk::WriteJob(key, password.toUtf8());
    // The entry in the file is removed only after the keychain has accepted the password, since it
    // may be the only copy. If the write fails, the password is still returned and the move is
    // tried again on the next call.
    if (job->exec()) {
        if (auto settings = openForWriting()) {
            settings->remove(QLatin1String(proxyPassC));
            settings->sync();
        }
        qCInfo(lcConfigFile) << "Migrated proxy password to keychain";
    }
    return password;
}

void ConfigFile::setProxyType(int proxyType, const QString &host, int port, bool needsAuth, const QString &user,
                              const QString &pass)
{
    // One settings object takes all the changes and is synced once at the end, so the file is
    // written as a whole. If it may not be written, the keychain is left alone as well and the two
    // stay in step.
    auto settings = openForWriting();
    if (!settings)
        return;
    settings->setValue(QLatin1String(proxyTypeC), proxyType);

    // 1: SOCKS5, 3: HTTP; the system default and no proxy keep the stored details.
    if (proxyType == 1 || proxyType == 3) {
        settings->setValue(QLatin1String(proxyHostC), host);
        settings->setValue(QLatin1String(proxyPortC), port);
        settings->setValue(QLatin1String(proxyNeedsAuthC), needsAuth);
        settings->setValue(QLatin1String(proxyUserC), user);

        // An empty password means none: both the keychain entry and an old entry in the file go,
        // as either would bring the former password back in proxyPassword().
        if (pass.isEmpty()) {
            settings->remove(QLatin1String(proxyPassC));
            auto *job = new KeychainChunk::DeleteJob(keychainProxyPasswordKey());
            job->exec();
        } else {
            auto *job = new KeychainChunk::WriteJob(keychainProxyPasswordKey(), pass.toUtf8());
            if (job->exec())
                settings->remove(QLatin1String(proxyPassC));
        }
    }
    settings->sync();
}

int ConfigFile::useUploadLimit() const
{
    return getValue(QLatin1String(useUploadLimitC), QString(), 0).toInt();
}

void ConfigFile::setUseUploadLimit(int val)
{
    setValue(QLatin1String(useUploadLimitC), val);
}

int ConfigFile::useDownloadLimit() const
{
    return getValue(QLatin1String(useDownloadLimitC), QString(), 0).toInt();
}

void ConfigFile::setUseDownloadLimit(int val)
{
    setValue(QLatin1String(useDownloadLimitC), val);
}

int ConfigFile::uploadLimit() const
{
    // Like the download limit, this is a number of kilobytes, kept apart from the mode in
    // useUploadLimit(). Changing the mode therefore leaves the number in place for later use.
    return getValue(QLatin1String(uploadLimitC), QString(), 10).toInt();
}

void ConfigFile::setUploadLimit(int kbytes)
{
    setValue(QLatin1String(uploadLimitC), kbytes);
}

int ConfigFile::downloadLimit() const
{
    return getValue(QLatin1String(downloadLimitC), QString(), 80).toInt();
}

void ConfigFile::setDownloadLimit(int kbytes)
{
    setValue(QLatin1String(downloadLimitC), kbytes);
}

} // namespace TWC
