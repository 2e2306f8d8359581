#pragma once

#include "trelmlib.h"
#include "platform/registry.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QList>
#include <QMap>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>

#include <functional>

namespace TWC {

TRELM_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcUtility)

namespace Utility {

    // Paths and file names

    TRELM_EXPORT QString trailingSlashPath(const QString &path);
    TRELM_EXPORT QString noTrailingSlashPath(const QString &path);
    TRELM_EXPORT QString leadingSlashPath(const QString &path);
    TRELM_EXPORT QString noLeadingSlashPath(const QString &path);
    // QDir::cleanPath, without the work for a path that is clean already: an
    // absolute one with no empty, "." or ".." step and no trailing "/".
    TRELM_EXPORT QString cleanPath(const QString &path);

    // Appends `concatPath` to the URL's path with exactly one slash at the
    // joint; the URL's query is replaced by `queryItems` (none if empty).
    TRELM_EXPORT QUrl concatUrlPath(const QUrl &url, const QString &concatPath, const QUrlQuery &queryItems = {});

    TRELM_EXPORT QString fullRemotePathToRemoteSyncRootRelative(const QString &fullRemotePath, const QString &remoteSyncRoot);

    // True when both paths exist and name the same entry (case-insensitively
    // on a case-preserving file system).
    TRELM_EXPORT bool fileNamesEqual(const QString &fn1, const QString &fn2);
    TRELM_EXPORT QString fileNameForGuiUse(const QString &fName);
    TRELM_EXPORT QString sanitizeForFileName(const QString &name);
    TRELM_EXPORT void sortFilenames(QStringList &fileNames);
    // Every name begins with the same `sharedPrefix` characters (a listed folder's path), which
    // the order need not read; the order is the one above.
    TRELM_EXPORT void sortFilenames(QStringList &fileNames, qsizetype sharedPrefix);
    TRELM_EXPORT bool isPathWindowsDrivePartitionRoot(const QString &path);

    // Whether the local file system keeps case but ignores it when matching.
    // Fixed at load time; TARNWICK_TEST_CASE_PRESERVING=1 turns it on.
    TRELM_EXPORT bool fsCasePreserving();

    TRELM_EXPORT QByteArray normalizeEtag(QByteArray etag);
    TRELM_EXPORT QString escape(const QString &text);

    // Conflict copies

    TRELM_EXPORT QString makeConflictFileName(const QString &fn, const QDateTime &dt, const QString &user);
    TRELM_EXPORT QString makeCaseClashConflictFileName(const QString &filename, const QDateTime &datetime);
    TRELM_EXPORT bool isConflictFile(const QString &name);
    TRELM_EXPORT bool isCaseClashConflictFile(const QString &name);
    // The path of the file a conflict copy was made from; empty when `conflictName` is none.
    TRELM_EXPORT QByteArray conflictFileBaseNameFromPattern(const QByteArray &conflictName);

    // Formatting

    TRELM_EXPORT QString octetsToString(qint64 octets);
    TRELM_EXPORT QString compactFormatDouble(double value, int prec, const QString &unit = QString());
    TRELM_EXPORT QString durationToDescriptiveString1(quint64 msecs);
    TRELM_EXPORT QString durationToDescriptiveString2(quint64 msecs);
    // An invalid `referenceTime` means now.
    TRELM_EXPORT QString timeAgoInWords(const QDateTime &dt, const QDateTime &referenceTime = QDateTime());
    TRELM_EXPORT QString formatFingerprint(const QByteArray &fmhash, bool colonSeparated = true);

    // The text of a system error code. On this platform the code is an errno value.
    TRELM_EXPORT QString formatWinError(long errorCode);

    // Time and sizes

    TRELM_EXPORT QDateTime qDateTimeFromTime_t(qint64 t);
    TRELM_EXPORT qint64 qDateTimeToTime_t(const QDateTime &t);
    // Clamp to the target type's maximum; a clamped `convertVar` is set to that maximum too.
    TRELM_EXPORT int convertSizeToInt(quint64 &convertVar);
    TRELM_EXPORT uint convertSizeToUint(quint64 &convertVar);
    inline uint convertSizeToDWORD(quint64 &convertVar) { return convertSizeToUint(convertVar); }

    // Identification

    TRELM_EXPORT QByteArray userAgentString();
    TRELM_EXPORT QByteArray friendlyUserAgentString();
    TRELM_EXPORT QString platformName();
    TRELM_EXPORT QByteArray versionOfInstalledBinary(const QString &command = QString());

    // Other

    // Uniform in [0, 32766], from Qt's securely seeded shared generator.
    TRELM_EXPORT int rand();
    TRELM_EXPORT void sleep(int sec);
    TRELM_EXPORT void usleep(int usec);
    // Writes `size` random ASCII characters (-1: a random count) as text.
    TRELM_EXPORT bool writeRandomFile(const QString &fname, int size = -1);
    // Ends the process with an invalid memory access, to exercise crash handling.
    [[noreturn]] TRELM_EXPORT void crash();

    // Times the phases of a sync run. Laps survive stop(); only reset() clears them.
    class TRELM_EXPORT StopWatch
    {
    public:
        void start();
        quint64 stop();
        void reset();
        quint64 addLapTime(const QString &lapName);

        QDateTime startTime() const;
        // Invalid for an unknown lap or one taken at once.
        QDateTime timeOfLap(const QString &lapName) const;
        quint64 durationOfLap(const QString &lapName) const;

    private:
        QMap<QString, quint64> _lapTimes;
        QDateTime _startTime;
        QElapsedTimer _timer;
    };

    // Shell, registry and system helpers (utility_unix.cpp)

    // The registry is the file-backed store of platform/registry.h; a root
    // key may also be a key handed to a walk callback.
    TRELM_EXPORT QVariant registryGetKeyValue(HKEY hRootKey, const QString &subKey, const QString &valueName);
    // REG_SZ and REG_EXPAND_SZ store text; every other type a REG_DWORD of the value's integer.
    TRELM_EXPORT bool registrySetKeyValue(HKEY hRootKey, const QString &subKey, const QString &valueName, DWORD type, const QVariant &value);
    TRELM_EXPORT bool registryDeleteKeyTree(HKEY hRootKey, const QString &subKey);
    TRELM_EXPORT bool registryDeleteKeyValue(HKEY hRootKey, const QString &subKey, const QString &valueName);
    // False only for a missing key; a key that cannot be read exists.
    TRELM_EXPORT bool registryKeyExists(HKEY hRootKey, const QString &subKey);
    TRELM_EXPORT bool registryWalkSubKeys(HKEY hRootKey, const QString &subKey, const std::function<void(HKEY, const QString &)> &callback);
    // Stops as soon as the callback sets the done flag.
    TRELM_EXPORT bool registryWalkValues(HKEY hRootKey, const QString &subKey, const std::function<void(const QString &, bool *)> &callback);

    // Start at login: the XDG autostart entry alone (a Run value an earlier start kept goes with
    // the next change); the machine's own is an entry in "$XDG_CONFIG_DIRS/autostart".
    TRELM_EXPORT bool hasLaunchOnStartup(const QString &appName);
    TRELM_EXPORT bool hasSystemLaunchOnStartup(const QString &appName);
    TRELM_EXPORT void setLaunchOnStartup(const QString &appName, const QString &guiName, bool launch);

    // The folder icon is GIO's "metadata::custom-icon" with the installed program icon (nothing
    // without GIO or the icon); the file manager's side-bar entry is the navigation pane's. No file
    // is written into the folder: an Explorer "Desktop.ini" and a Links ".lnk" that an earlier
    // start left, marked as ours, are removed.
    TRELM_EXPORT void setupDesktopIni(const QString &folder, const QString &localizedResourceName = QString());
    TRELM_EXPORT void setupFavLink(const QString &folder);
    TRELM_EXPORT void removeFavLink(const QString &folder);
    TRELM_EXPORT void migrateFavLink(const QString &folder);
    TRELM_EXPORT QString syncFolderDisplayName(const QString &currentDisplayName, const QString &newName);
    TRELM_EXPORT QString systemPathToLinks();
    TRELM_EXPORT void registerUriHandlerForLocalEditing();

    struct ProcessInfosForOpenFile
    {
        quint32 processId = 0;
        QString processName;
    };
    // Empty when nobody holds the file, and on any failure.
    TRELM_EXPORT QList<ProcessInfosForOpenFile> queryProcessInfosKeepingFileOpen(const QString &filePath);
    TRELM_EXPORT QString getCurrentUserName();
    // No task bar here: always an empty rectangle.
    TRELM_EXPORT QRect getTaskbarDimensions();
    TRELM_EXPORT bool hasDarkSystray();

    TRELM_EXPORT bool canCreateFileInPath(const QString &path);
    // Bytes available to the user on the volume of `path`, or -1.
    TRELM_EXPORT qint64 freeDiskSpace(const QString &path);

    // Permission queries here always see the real rights; the guard only
    // keeps callers' code the same on every platform.
    class NtfsPermissionLookupRAII
    {
    public:
        NtfsPermissionLookupRAII() = default;
        ~NtfsPermissionLookupRAII() = default;
        Q_DISABLE_COPY(NtfsPermissionLookupRAII)
    };

    // 100-nanosecond intervals since 1601-01-01.
    TRELM_EXPORT void UnixTimeToLargeIntegerFiletime(qint64 t, qint64 *filetime);


} // namespace Utility

} // namespace TWC
