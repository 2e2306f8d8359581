/*
 * Counts how far a sync run has come and announces it, with finished items and errors, per folder.
 * ProgressInfo keeps two counters of the same type, one for bytes and one for files, next to a
 * hash of the items being worked on, each with a counter of its own. Its timer doubles as the flag
 * that tells whether estimates are being updated. ProgressInfo declares no signals:
 * ProgressDispatcher, reached through instance(), passes it on to listeners by reference.
 */
#pragma once

#include "veldorasynclib.h"

#include "syncfileitem.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

namespace TWC {

// Progress of one sync run: totals, the items in flight and smoothed rates.
class VELDORASYNC_EXPORT ProgressInfo : public QObject
{
    Q_OBJECT
public:
    enum Status {
        Starting = 0,
        Discovery = 1,
        Reconcile = 2,
        Propagation = 3,
        Done = 4,
    };
    Q_ENUM(Status)

    struct Estimates
    {
        qint64 estimatedBandwidth = 0; // per second, bytes or files
        quint64 estimatedEta = 0; // milliseconds; 0 when unknown
    };

    // One counter (bytes or files) with its smoothed rate.
    struct VELDORASYNC_EXPORT Progress
    {
        [[nodiscard]] Estimates estimates() const;
        [[nodiscard]] qint64 completed() const { return _completed; }
        // With a total of 100 and 30 completed this gives 70. Nothing is clamped here and the
        // fields are public, so code that writes them directly has to keep _completed at or below
        // _total.
        [[nodiscard]] qint64 remaining() const { return _total - _completed; }

        // One smoothing step; run once a second.
        void update();
        // Never beyond the total, and never seen by the rate as going backwards.
        void setCompleted(qint64 completed);

        double _ratePerSecond = 0.0;
        qint64 _completedAtLastUpdate = 0;
        double _startupSmoothing = 1.0;
        qint64 _completed = 0;
        qint64 _total = 0;
    };

    struct ProgressItem
    {
        // A copy held by value: later changes to the item it was made from do not show up here.
        SyncFileItem _item;
        Progress _progress;
    };

    ProgressInfo();

    void reset();
    [[nodiscard]] Status status() const { return _status; }
    void startEstimateUpdates();
    [[nodiscard]] bool isUpdatingEstimates() const { return _estimateTimer.isActive(); }

    static bool isSizeDependent(const SyncFileItem &item);

    void adjustTotalsForFile(const SyncFileItem &item);
    void setProgressItem(const SyncFileItem &item, qint64 completed);
    void setProgressComplete(const SyncFileItem &item);

    [[nodiscard]] qint64 totalFiles() const { return _countProgress._total; }
    [[nodiscard]] qint64 completedFiles() const { return _countProgress._completed; }
    // Items in flight count as begun: 7 completed and 3 in flight give 10.
    [[nodiscard]] qint64 currentFile() const { return completedFiles() + _itemsInFlight.size(); }
    [[nodiscard]] qint64 totalSize() const { return _byteProgress._total; }
    [[nodiscard]] qint64 completedSize() const { return _byteProgress._completed; }

    [[nodiscard]] Estimates totalProgress() const;
    [[nodiscard]] Estimates fileProgress(const SyncFileItem &item) const;
    [[nodiscard]] quint64 optimisticEta() const;
    [[nodiscard]] bool trustEta() const;

    Status _status = Starting;
    QHash<QString, ProgressItem> _itemsInFlight;
    SyncFileItem _lastFinishedItem;
    QString _folderBeingListedOnServer;
    QString _folderBeingListedLocally;

public Q_SLOTS:
    void updateEstimates();

private:
    void recomputeCompletedSize();

    QTimer _estimateTimer;
    Progress _byteProgress;
    Progress _countProgress;
    qint64 _sizeOfFinishedItems = 0;
    double _peakFileRate = 10.0;
    double _peakByteRate = 2000000.0;
};

namespace Progress {
    // Inside ProgressInfo the plain name Progress means the nested struct, so code there needs
    // TWC::Progress:: to reach these functions.
    VELDORASYNC_EXPORT QString asActionString(const SyncFileItem &item);
    VELDORASYNC_EXPORT QString asResultString(const SyncFileItem &item);
    VELDORASYNC_EXPORT bool isWarningKind(SyncFileItem::Status kind);
    VELDORASYNC_EXPORT bool isIgnoredKind(SyncFileItem::Status kind);
}

// Relays the progress and the problems of every folder to whoever shows them.
class VELDORASYNC_EXPORT ProgressDispatcher : public QObject
{
    Q_OBJECT
public:
    static ProgressDispatcher *instance();

Q_SIGNALS:
    // A QObject cannot be copied, so this argument cannot be queued to another thread. Receivers
    // connect directly and take the values they need during the call.
    void progressInfo(const QString &folder, const TWC::ProgressInfo &progress);
    void itemCompleted(const QString &folder, const TWC::SyncFileItemPtr &item, TWC::ErrorCategory category);
    void syncError(const QString &folder, const QString &message, TWC::ErrorCategory category);
    void addErrorToGui(const QString &folder, TWC::SyncFileItem::Status status, const QString &errorMessage,
        const QString &subject, TWC::ErrorCategory category);
    void folderConflicts(const QString &folder, const QStringList &conflictPaths);

public:
    void setProgressInfo(const QString &folder, const ProgressInfo &progress);

private:
    // Private, so that senders and listeners cannot end up on separate dispatchers.
    ProgressDispatcher() = default;
};

} // namespace TWC
