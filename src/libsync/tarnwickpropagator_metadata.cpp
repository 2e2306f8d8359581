// Writing a finished item back, and the item jobs that need no transfer.

#include "tarnwickpropagator.h"

#include "asserts.h"
#include "syncjournaldb.h"

#include <QLoggingCategory>

namespace TWC {

Result<Vfs::ConvertToPlaceholderResult, QString> TarnwickPropagator::staticUpdateMetadata(const SyncFileItem &item,
    const QString &localRoot, Vfs *vfs, SyncJournalDb *journal, Vfs::UpdateMetadataTypes updateType)
{
    const QString localFilePath = localRoot + item.destination();
    // The journal first: a placeholder failure leaves the journal already updated.
    const auto written = journal->setFileRecord(item.toSyncJournalFileRecordWithInode(localFilePath));
    if (!written)
        return written.error();
    if (!vfs)
        return Vfs::ConvertToPlaceholderResult::Ok;
    const auto converted = vfs->convertToPlaceholder(localFilePath, item, QString(), updateType);
    if (!converted)
        return converted.error();
    if (*converted == Vfs::ConvertToPlaceholderResult::Error) {
        // The file is sound, but its placeholder state (a suffix placeholder's time) could not be
        // brought up to date: the item fails softly, and the record must not pass for the
        // server's version the placeholder does not show yet; with no etag the next run takes
        // the item up again.
        SyncJournalFileRecord retry = item.toSyncJournalFileRecordWithInode(localFilePath);
        retry._etag = "_invalid_";
        const auto rewritten = journal->setFileRecord(retry);
        if (!rewritten)
            return rewritten.error();
        return Vfs::ConvertToPlaceholderResult::Error;
    }
    return *converted == Vfs::ConvertToPlaceholderResult::Locked ? Vfs::ConvertToPlaceholderResult::Locked
                                                                 : Vfs::ConvertToPlaceholderResult::Ok;
}

Result<Vfs::ConvertToPlaceholderResult, QString> TarnwickPropagator::updateMetadata(const SyncFileItem &item,
    Vfs::UpdateMetadataTypes updateType)
{
    return staticUpdateMetadata(item, _localPath, _options._vfs.data(), _journal, updateType);
}

void PropagateIgnoreJob::start()
{
    SyncFileItem::Status status = _item->_status;
    if (status == SyncFileItem::NoStatus) {
        if (_item->_instruction == TRELM_INSTRUCTION_ERROR) {
            status = SyncFileItem::NormalError;
        } else {
            TWC_ASSERT(_item->_instruction == TRELM_INSTRUCTION_IGNORE);
            status = SyncFileItem::FileIgnored;
        }
    }
    if (status == SyncFileItem::FileNameClash && propagator()->journal()) {
        // Report the clashing server name, not the case-clash copy.
        const ConflictRecord record = propagator()->journal()->caseConflictRecordByPath(_item->_file);
        if (record.isValid())
            _item->_file = QString::fromUtf8(record.basePath);
    }
    done(status, _item->_errorString, ErrorCategory::NoError);
}

void PropagateVfsUpdateMetadataJob::start()
{
    const QString localFilePath = propagator()->localPath() + _item->_file;
    Vfs *vfs = propagator()->syncOptions()._vfs.data();
    const auto result = vfs ? vfs->updatePlaceholderMarkInSync(localFilePath, _item->_fileId)
                            : Result<Vfs::ConvertToPlaceholderResult, QString>(Vfs::ConvertToPlaceholderResult::Ok);
    Q_EMIT propagator()->touchedFile(localFilePath);
    if (!result) {
        // A placeholder left out of sync is a failure of the item, not a success.
        qCWarning(lcPropagator) << "error when updating VFS metadata" << result.error();
        done(SyncFileItem::NormalError,
            result.error().isEmpty() ? tr("Could not mark the placeholder as in sync.")
                                     : tr("Could not mark the placeholder as in sync: %1").arg(result.error()),
            ErrorCategory::GenericError);
        return;
    }
    done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
}

} // namespace TWC
