/*
 * Keeps virtual files without help from the operating system: the name and a size of one byte are
 * what mark a placeholder on disk. Starting the mode drops journal rows that carry the suffix
 * without a virtual type. Dehydration runs through createPlaceholder and removes the hydrated file
 * only once the placeholder stands, so a failure in between loses no content.
 */
#pragma once

#include "plugin.h"
#include "vfs.h"

#include <QObject>

namespace TWC {

// Virtual files on any file system: a file not downloaded is a one-byte
// placeholder named after it plus a suffix. The engine downloads and removes the
// real files itself; pin states live in the journal.
class VfsSuffix : public Vfs
{
    Q_OBJECT

public:
    explicit VfsSuffix(QObject *parent = nullptr);
    ~VfsSuffix() override;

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
    // An item with a modification time of zero or less is refused. A device of 0 in the item means
    // the run saw nothing at that name, so an existing entry is then kept.
    Result<void, QString> createPlaceholder(const SyncFileItem &item) override;
    // The item's _file names the hydrated file and _renameTarget the placeholder; a non-inherited
    // pin state moves from the first to the second.
    Result<void, QString> dehydratePlaceholder(const SyncFileItem &item) override;
    bool needsMetadataUpdate(const SyncFileItem &item) override;
    Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(const QString &filename, const SyncFileItem &item,
        const QString &replacesFile, UpdateMetadataTypes updateType) override;
    bool isDehydratedPlaceholder(const QString &filePath) override;
    // Unlike isDehydratedPlaceholder this ignores the size, so a regular file of many bytes with
    // the suffix is typed virtual too.
    bool statTypeVirtualFile(trelm_file_stat_s *stat, void *statData) override;
    bool setPinState(const QString &folderPath, PinState state) override;
    Optional<PinState> pinState(const QString &folderPath) override;
    Result<VfsItemAvailability, AvailabilityError> availability(
        const QString &folderPath, AvailabilityRecursivity recursivity) override;

public slots:
    void fileStatusChanged(const QString &systemFileName, TWC::SyncFileStatus fileStatus) override;

protected:
    void startImpl(const VfsSetupParams &params) override;
};

class SuffixVfsPluginFactory : public QObject, public DefaultPluginFactory<VfsSuffix>
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.tarnwick.PluginFactory" FILE "vfs_suffix.json")
    Q_INTERFACES(TWC::PluginFactory)
};

} // namespace TWC
