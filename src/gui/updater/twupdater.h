#pragma once

#include "updater.h"

#include <QUrl>

namespace TWC {

// The updater that checks the update server and downloads the installer itself.
class TWUpdater : public Updater {
    Q_OBJECT
public:
    enum DownloadState {
        Unknown = 0,
        CheckingServer,
        UpToDate,
        Downloading,
        DownloadComplete,
        DownloadFailed,
        DownloadTimedOut,
    };

    explicit TWUpdater(const QUrl &url, QObject *parent = nullptr);

    bool handleStartup() override;

    int downloadState() const { return _state; }
    void setDownloadState(DownloadState state);
    QString statusString(Qt::TextFormat format = Qt::PlainText) const;

    QUrl updateUrl() const { return _updateUrl; }
    void setUpdateUrl(const QUrl &url);

    // Asks the update server; the answer sets the next state.
    void checkForUpdate();

signals:
    void downloadStateChanged();

public slots:
    void slotStartInstaller();

private:
    QUrl _updateUrl;
    DownloadState _state = Unknown;
};

} // namespace TWC
