#pragma once

#include "veldorasynclib.h"

#include "accountfwd.h"
#include "syncfileitem.h"
#include "syncoptions.h"

#include <QObject>
#include <QSet>
#include <QString>

namespace TWC {

class SyncJournalDb;

// Carries out the item list of one sync run. The engine creates one per run,
// after discovery, hands it the options, connects its signals and starts it;
// start and abort are virtual so that a test can script the outcome.
class VELDORASYNC_EXPORT TarnwickPropagator : public QObject
{
    Q_OBJECT
public:
    TarnwickPropagator(AccountPtr account, const QString &localPath, const QString &remotePath, SyncJournalDb *journal,
        QSet<QString> &bulkUploadBlackList);
    ~TarnwickPropagator() override;

    // Takes the run's items, sorted by destination; ends with finished().
    virtual void start(SyncFileItemVector &&items);
    // Asks all running work to stop; finished() follows later.
    virtual void abort();

    void setSyncOptions(const SyncOptions &options) { _options = options; }
    [[nodiscard]] const SyncOptions &syncOptions() const { return _options; }
    [[nodiscard]] AccountPtr account() const { return _account; }
    [[nodiscard]] QString localPath() const { return _localPath; }
    [[nodiscard]] QString remotePath() const { return _remotePath; }
    [[nodiscard]] SyncJournalDb *journal() const { return _journal; }
    [[nodiscard]] QSet<QString> &bulkUploadBlackList() const { return *_bulkUploadBlackList; }
    // The local folder followed by a path relative to it.
    [[nodiscard]] QString fullLocalPath(const QString &tmpFileName) const { return _localPath + tmpFileName; }

    // Bandwidth limits: 0 none, positive bytes per second, negative a percentage.
    int _downloadLimit = 0;
    int _uploadLimit = 0;
    // Set when this run's work needs a follow-up run; read by the engine after finished().
    bool _anotherSyncNeeded = false;

Q_SIGNALS:
    void newItem(const TWC::SyncFileItemPtr &item);
    void itemCompleted(const TWC::SyncFileItemPtr &item, TWC::ErrorCategory category);
    void progress(const TWC::SyncFileItem &item, qint64 bytes);
    void finished(TWC::SyncFileItem::Status status);
    void seenLockedFile(const QString &fileName);
    void touchedFile(const QString &fileName);
    void insufficientLocalStorage();
    void insufficientRemoteStorage();

private:
    SyncJournalDb *_journal;
    AccountPtr _account;
    SyncOptions _options;
    QString _localPath;
    QString _remotePath;
    QSet<QString> *_bulkUploadBlackList;
};

} // namespace TWC
