#pragma once

#include "updateinfo.h"
#include "updater.h"

#include <QPointer>
#include <QUrl>

#include <chrono>

class QNetworkAccessManager;
class QNetworkReply;

namespace TWC {

// The updater that asks the update server and words the update's state for the user.
class TWUpdater : public Updater
{
    Q_OBJECT
public:
    enum DownloadState {
        NotChecked = 0,
        CheckingServer,
        UpToDate,
        Downloading,
        DownloadComplete,
        DownloadFailed,
        CheckFailed,
        // A newer version that this client cannot fetch itself; the user was told where to get it.
        NewVersionNoDownload,
    };
    Q_ENUM(DownloadState)
    enum StatusFormat { PlainText, Html };

    explicit TWUpdater(const QUrl &url, std::chrono::milliseconds checkTimeout = std::chrono::milliseconds(30000));

    void checkForUpdate() override;
    int downloadState() const { return _state; }
    QString statusString(StatusFormat format = PlainText) const;

    QUrl checkUrl() const { return _checkUrl; }
    // Starts nothing; the caller checks when it wants to.
    void setUpdateUrl(const QUrl &url);

    UpdateInfo updateInfo() const { return _updateInfo; }

    // Feeds larger than this are not read.
    static constexpr qint64 maxFeedSize = 1024 * 1024;

signals:
    void downloadStateChanged();
    void newUpdateAvailable(const QString &header, const QString &message, const QUrl &webUrl);
    void requestRestart();

public slots:
    virtual void slotStartInstaller() = 0;

protected slots:
    void backgroundCheckForUpdate() override;
    void slotOpenUpdateUrl();

protected:
    void setDownloadState(DownloadState state);
    virtual void versionInfoArrived(const UpdateInfo &info) = 0;
    QNetworkAccessManager *accessManager() const { return _accessManager; }

private slots:
    void slotVersionInfoArrived();
    void slotTimedOut();

private:
    QUrl _checkUrl;
    DownloadState _state = NotChecked;
    QNetworkAccessManager *_accessManager;
    QTimer *_timeoutTimer;
    std::chrono::milliseconds _checkTimeout;
    QPointer<QNetworkReply> _checkReply;
    UpdateInfo _updateInfo;
};

} // namespace TWC
