#pragma once

#include "accountstate.h"
#include "folders/folder.h"
#include "progressdispatcher.h"
#include "syncresult.h"

#include <QObject>
#include <QSet>
#include <QUrl>

namespace TWC {

// What the tray window's status row shows for the current account's folders.
class SyncStatusSummary : public QObject {
    Q_OBJECT
    Q_PROPERTY(double syncProgress READ syncProgress NOTIFY syncProgressChanged)
    Q_PROPERTY(QUrl syncIcon READ syncIcon NOTIFY syncIconChanged)
    Q_PROPERTY(bool syncing READ syncing NOTIFY syncingChanged)
    Q_PROPERTY(QString syncStatusString READ syncStatusString NOTIFY syncStatusStringChanged)
    Q_PROPERTY(QString syncStatusDetailString READ syncStatusDetailString NOTIFY syncStatusDetailStringChanged)
    Q_PROPERTY(qlonglong totalFiles READ totalFiles NOTIFY totalFilesChanged)
public:
    explicit SyncStatusSummary(QObject *parent = nullptr);

    double syncProgress() const { return _progress; }
    QUrl syncIcon() const { return _syncIcon; }
    bool syncing() const { return _isSyncing; }
    QString syncStatusString() const { return _syncStatusString; }
    QString syncStatusDetailString() const { return _syncStatusDetailString; }
    qlonglong totalFiles() const { return _totalFiles; }

signals:
    void syncProgressChanged();
    void syncIconChanged();
    void syncingChanged();
    void syncStatusStringChanged();
    void syncStatusDetailStringChanged();
    void totalFilesChanged();

public slots:
    void load();

private:
    void bindAccountState(const AccountStatePtr &accountState);
    void trackFolderProgress(const Folder::Map &folders);
    void applyFolderSyncState(Folder *folder);
    void showSyncState(SyncResult::Status status);
    bool showOfflineIfDisconnected();
    // Whether a folder still recorded as failed ended in an error, not only a warning.
    bool recordedErrorIsAnError() const;
    void resetToIdleState();
    void applyProgress(const ProgressInfo &progress);
    // Formats the texts of the last progress report, once however many came in one event-loop turn.
    void showProgressTexts();
    void setSyncProgress(double progress);
    void setSyncIcon(const QUrl &icon);
    void setSyncing(bool syncing);
    void setTotalFiles(qlonglong totalFiles);
    void setSyncStatusString(const QString &text);
    void setSyncStatusDetailString(const QString &text);

    AccountStatePtr _accountState;
    QUrl _syncIcon;
    double _progress = 1.0;
    bool _isSyncing = false;
    qlonglong _totalFiles = 0;
    QString _syncStatusString;
    QString _syncStatusDetailString;
    QSet<QString> _erroredFolderAliases;

    // The figures of the last progress report whose texts are not formatted yet.
    struct ProgressTexts {
        qint64 currentFile = 0;
        qint64 totalFiles = 0;
        qint64 completedSize = 0;
        qint64 totalSize = 0;
        bool trustEta = false;
        quint64 eta = 0;
    };
    ProgressTexts _pendingTexts;
    bool _progressTextsPending = false;
    // The total size stays the same through a run: formatted once.
    qint64 _formattedTotalSize = -1;
    QString _formattedTotal;
};

} // namespace TWC
