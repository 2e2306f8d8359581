/*
 * Stands in for a virtual-files backend without touching files: most operations report success at
 * once and change nothing. Pin states go into a hash and are read back from it, while stop,
 * unregister and mark-in-sync calls leave traces a test can inspect. The public fields are both
 * the controls and the record, so a test sets the flags before the call they should influence.
 */
#pragma once

// A virtual-files implementation that keeps its pin states in memory and lets a test say
// whether placeholders are in sync and whether a hydration runs. Header-only.

#include "vfs.h"

#include <QHash>

namespace TWC {

class MemoryVfs : public Vfs {
public:
    Mode mode() const override { return WithSuffix; }
    QString fileSuffix() const override { return QStringLiteral(".test_virtual"); }
    void stop() override { ++stops; }
    void unregisterFolder() override { ++unregisters; }
    bool socketApiPinStateActionsShown() const override { return true; }
    bool isHydrating() const override { return hydrating; }
    Result<ConvertToPlaceholderResult, QString> updateMetadata(
        const SyncFileItem &, const QString &, const QString &) override
    {
        return ConvertToPlaceholderResult::Ok;
    }
    Result<ConvertToPlaceholderResult, QString> updatePlaceholderMarkInSync(
        const QString &filePath, const QByteArray &) override
    {
        markedInSync.append(filePath);
        return ConvertToPlaceholderResult::Ok;
    }
    bool isPlaceHolderInSync(const QString &) const override { return placeholderInSync; }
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
    // A refusal returns before the hash is touched, so a pin set earlier for the path survives;
    // otherwise the new state replaces it.
    bool setPinState(const QString &path, PinState state) override
    {
        if (refusePinStates)
            return false;
        pins[path] = state;
        return true;
    }
    // Looks up the exact path and inherits nothing: after pinning "A", asking for "A/b" still
    // gives an empty Optional.
    Optional<PinState> pinState(const QString &path) override
    {
        if (!pins.contains(path))
            return {};
        return pins.value(path);
    }
    // Ignores the pins, so even a path pinned otherwise reports AllHydrated.
    Result<VfsItemAvailability, AvailabilityError> availability(const QString &, AvailabilityRecursivity) override
    {
        return VfsItemAvailability::AllHydrated;
    }
    void fileStatusChanged(const QString &, TWC::SyncFileStatus) override { }

    QHash<QString, PinState> pins;
    bool placeholderInSync = true;
    bool hydrating = false;
    bool refusePinStates = false;
    // Counts each call, so a repeated stop shows up as 2 instead of being hidden by a flag.
    int stops = 0;
    int unregisters = 0;
    QStringList markedInSync;

protected:
    void startImpl(const VfsSetupParams &) override { }
};

} // namespace TWC
