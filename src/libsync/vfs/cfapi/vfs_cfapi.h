#pragma once

#include "plugin.h"
#include "vfs.h"

#include <QObject>

#include <memory>

namespace TWC {

class HydrationJob;
class SyncJournalFileRecord;

// Virtual files as Cloud Files placeholders: the folder is a sync root, pin
// states live on the placeholders, and a program that reads a dehydrated file
// waits while a hydration job downloads it (see cfapicallbacks.cpp).
class VfsCfApi : public Vfs {
    Q_OBJECT

public:
    explicit VfsCfApi(QObject *parent = nullptr);
    ~VfsCfApi() override;

    Mode mode() const override;
    QString fileSuffix() const override;
    void stop() override;
    void unregisterFolder() override;
    bool socketApiPinStateActionsShown() const override;
    bool isHydrating() const override;
    Result<ConvertToPlaceholderResult, QString> updateMetadata(
        const SyncFileItem &item, const QString &filePath, const QString &replacesFile) override;
    Result<ConvertToPlaceholderResult, QString> updatePlaceholderMarkInSync(
        const QString &filePath, const QByteArray &fileId) override;
    bool isPlaceHolderInSync(const QString &filePath) const override;
    Result<void, QString> createPlaceholder(const SyncFileItem &item) override;
    Result<void, QString> dehydratePlaceholder(const SyncFileItem &item) override;
    bool needsMetadataUpdate(const SyncFileItem &item) override;
    Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(const QString &filename, const SyncFileItem &item,
        const QString &replacesFile, UpdateMetadataTypes updateType) override;
    bool isDehydratedPlaceholder(const QString &filePath) override;
    bool statTypeVirtualFile(trelm_file_stat_s *stat, void *statData) override;
    bool setPinState(const QString &folderPath, PinState state) override;
    Optional<PinState> pinState(const QString &folderPath) override;
    Result<VfsItemAvailability, AvailabilityError> availability(
        const QString &folderPath, AvailabilityRecursivity recursivity) override;

    // Called from the fetch callbacks through queued invocations.
    Q_INVOKABLE void cancelHydration(const QString &requestId, const QString &path);
    // Ends the job of a request once its callback is done with it; answers the
    // job's HydrationJob::Status, Error for an unknown request.
    Q_INVOKABLE int finalizeHydrationJob(const QString &requestId);
    // The job's HydrationJob::Status so far; Error for an unknown request.
    Q_INVOKABLE int hydrationJobStatus(const QString &requestId) const;

signals:
    void hydrationRequestReady(const QString &requestId);
    void hydrationRequestFailed(const QString &requestId);
    void hydrationRequestFinished(const QString &requestId);

public slots:
    void requestHydration(const QString &requestId, const QString &path);
    void fileStatusChanged(const QString &systemFileName, TWC::SyncFileStatus fileStatus) override;

protected:
    void startImpl(const VfsSetupParams &params) override;

private:
    struct HasHydratedDehydrated;
    void scheduleHydrationJob(const QString &requestId, const QString &folderPath, const SyncJournalFileRecord &record);
    void onHydrationJobFinished(HydrationJob *job);
    HydrationJob *findByRequestId(const QString &requestId) const;
    Optional<PinState> pinStateLocal(const QString &folderPath) const;
    HasHydratedDehydrated checkHydrationState(const QString &folderPath, const Optional<PinState> &basePinState);

    struct Private;
    std::unique_ptr<Private> d;
};

class CfApiVfsPluginFactory : public QObject, public DefaultPluginFactory<VfsCfApi> {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.tarnwick.PluginFactory" FILE "vfs_cfapi.json")
    Q_INTERFACES(TWC::PluginFactory)
};

} // namespace TWC
