#pragma once

#include <optional>

#include "accountfwd.h"
#include "pinstate.h"
#include "result.h"
#include "syncfilestatus.h"
#include "trelmlib.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

struct trelm_file_stat_s;

namespace TWC {

class SyncFileItem;
class SyncJournalDb;

// What folder management hands to a virtual-files instance when it starts it.
struct TRELM_EXPORT VfsSetupParams
{
    QString filesystemPath;
    QString displayName;
    QString alias;
    QString navigationPaneClsid;
    // Always ends in "/".
    QString remotePath;
    AccountPtr account;
    // Not owned; outlives the instance.
    SyncJournalDb *journal = nullptr;
    QString providerName;
    QString providerVersion;
    bool multipleAccountsRegistered = false;
};

// A virtual-files implementation: how placeholders are made, recognised,
// hydrated and pinned for one sync folder.
class TRELM_EXPORT Vfs : public QObject
{
    Q_OBJECT

public:
    enum Mode : int { // sized, so that a stored number out of range stays a value the checks can refuse
        Off = 0,
        WithSuffix = 1,
        WindowsCfApi = 2,
        XAttr = 3,
    };
    Q_ENUM(Mode)

    enum class ConvertToPlaceholderResult {
        Error = 0,
        Ok = 1,
        Locked = 2,
    };
    Q_ENUM(ConvertToPlaceholderResult)

    enum UpdateMetadataType {
        DatabaseMetadata = 1,
        FileMetadata = 2,
        AllMetadata = DatabaseMetadata | FileMetadata,
    };
    Q_DECLARE_FLAGS(UpdateMetadataTypes, UpdateMetadataType)
    Q_FLAG(UpdateMetadataTypes)

    enum class AvailabilityError {
        DbError = 0,
        NoSuchItem = 1,
    };
    Q_ENUM(AvailabilityError)

    enum class AvailabilityRecursivity {
        RecursiveAvailability = 0,
        NotRecursiveAvailability = 1,
    };
    Q_ENUM(AvailabilityRecursivity)

    // The texts stored as a folder's virtual-files mode in the settings.
    static QString modeToString(Mode mode);
    static Optional<Mode> modeFromString(const QString &str);

    // Refuses local folders that cannot host Cloud Files placeholders; the
    // error is a text for the user.
    static Result<void, QString> checkAvailability(const QString &path, Mode mode);

    explicit Vfs(QObject *parent = nullptr);
    ~Vfs() override;

    // Stores the parameters, then hands them to the implementation.
    void start(const VfsSetupParams &params);
    const VfsSetupParams &params() const { return _setupParams; }

    virtual Mode mode() const = 0;
    virtual QString fileSuffix() const = 0;
    virtual void stop() = 0;
    virtual void unregisterFolder() = 0;
    virtual bool socketApiPinStateActionsShown() const = 0;
    virtual bool isHydrating() const = 0;
    virtual Result<ConvertToPlaceholderResult, QString> updateMetadata(
        const SyncFileItem &item, const QString &filePath, const QString &replacesFile) = 0;
    virtual Result<ConvertToPlaceholderResult, QString> updatePlaceholderMarkInSync(
        const QString &filePath, const QByteArray &fileId) = 0;
    virtual bool isPlaceHolderInSync(const QString &filePath) const = 0;
    virtual Result<void, QString> createPlaceholder(const SyncFileItem &item) = 0;
    virtual Result<void, QString> dehydratePlaceholder(const SyncFileItem &item) = 0;
    virtual bool needsMetadataUpdate(const SyncFileItem &item) = 0;
    virtual Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(
        const QString &filename, const SyncFileItem &item, const QString &replacesFile, UpdateMetadataTypes updateType) = 0;
    virtual bool isDehydratedPlaceholder(const QString &filePath) = 0;
    // Claims an entry of the local directory reader: when it is one of this
    // implementation's placeholders, sets the record's type and answers true.
    virtual bool statTypeVirtualFile(trelm_file_stat_s *stat, void *statData) = 0;
    virtual bool setPinState(const QString &folderPath, PinState state) = 0;
    virtual Optional<PinState> pinState(const QString &folderPath) = 0;
    virtual Result<VfsItemAvailability, AvailabilityError> availability(
        const QString &folderPath, AvailabilityRecursivity recursivity) = 0;

public slots:
    virtual void fileStatusChanged(const QString &systemFileName, TWC::SyncFileStatus fileStatus) = 0;

signals:
    void beginHydrating();
    void doneHydrating();
    void failureHydrating(int errorCode, int statusCode, const QString &errorString, const QString &fileName);

protected:
    virtual void startImpl(const VfsSetupParams &params) = 0;

    // Shared by the implementations; they need a started instance with a journal.
    Optional<PinState> pinStateInDb(const QString &folderPath);
    bool setPinStateInDb(const QString &folderPath, PinState state);
    Result<VfsItemAvailability, AvailabilityError> availabilityInDb(const QString &folderPath);

private:
    VfsSetupParams _setupParams;
};

// The implementation of every folder that has virtual files switched off.
class TRELM_EXPORT VfsOff : public Vfs
{
    Q_OBJECT

public:
    explicit VfsOff(QObject *parent = nullptr);
    ~VfsOff() override;

    Mode mode() const override { return Vfs::Off; }
    QString fileSuffix() const override { return QString(); }
    void stop() override { }
    void unregisterFolder() override { }
    bool socketApiPinStateActionsShown() const override { return false; }
    bool isHydrating() const override { return false; }
    Result<ConvertToPlaceholderResult, QString> updateMetadata(
        const SyncFileItem &, const QString &, const QString &) override
    {
        return ConvertToPlaceholderResult::Ok;
    }
    Result<ConvertToPlaceholderResult, QString> updatePlaceholderMarkInSync(const QString &, const QByteArray &) override
    {
        return QString();
    }
    bool isPlaceHolderInSync(const QString &) const override { return true; }
    Result<void, QString> createPlaceholder(const SyncFileItem &) override { return {}; }
    Result<void, QString> dehydratePlaceholder(const SyncFileItem &) override { return {}; }
    bool needsMetadataUpdate(const SyncFileItem &) override { return false; }
    Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(
        const QString &, const SyncFileItem &, const QString &, UpdateMetadataTypes) override
    {
        return ConvertToPlaceholderResult::Ok;
    }
    bool isDehydratedPlaceholder(const QString &) override { return false; }
    bool statTypeVirtualFile(trelm_file_stat_s *, void *) override { return false; }
    bool setPinState(const QString &, PinState) override { return true; }
    Optional<PinState> pinState(const QString &) override { return PinState::AlwaysLocal; }
    Result<VfsItemAvailability, AvailabilityError> availability(const QString &, AvailabilityRecursivity) override
    {
        return VfsItemAvailability::AlwaysLocal;
    }

public slots:
    void fileStatusChanged(const QString &, TWC::SyncFileStatus) override { }

protected:
    void startImpl(const VfsSetupParams &) override { }
};

// Plug-in loading. A mode's plug-in is found by the platform's plug-in loader
// under its file base name (see pluginFileName); its metadata must name the
// factory interface, the type "vfs" and this very build's version.
TRELM_EXPORT QString modeToPluginName(Vfs::Mode mode);
TRELM_EXPORT bool isVfsPluginAvailable(Vfs::Mode mode);
// No parent; the caller owns and starts the instance. Empty on failure.
TRELM_EXPORT std::unique_ptr<Vfs> createVfsFromPlugin(Vfs::Mode mode);
TRELM_EXPORT Vfs::Mode bestAvailableVfsMode();
// Tests: only these modes' plug-ins may count as present (each still has to load); none restores the search.
TRELM_EXPORT void setVfsModesAvailableForTests(const std::optional<QList<Vfs::Mode>> &modes);

} // namespace TWC

Q_DECLARE_OPERATORS_FOR_FLAGS(TWC::Vfs::UpdateMetadataTypes)
