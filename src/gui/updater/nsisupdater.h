#pragma once

#include "installerlauncher.h"
#include "twupdater.h"

#include <QPointer>
#include <QTemporaryFile>

#include <functional>
#include <memory>

class QSettings;

namespace TWC {

// The process's updater: downloads a newer installer, checks its signature, offers and starts it.
class NSISUpdater : public TWUpdater
{
    Q_OBJECT
public:
    using QuitHook = std::function<void()>;
    using LaunchHook = std::function<bool(const InstallerCommand &command)>;

    // Tests pass in what ends the program and what starts a process.
    explicit NSISUpdater(const QUrl &url, QuitHook quit = {}, LaunchHook launch = {},
        std::chrono::milliseconds checkTimeout = std::chrono::milliseconds(30000));
    ~NSISUpdater() override;

    bool handleStartup() override;

    // A plain file name from the download address, or none when it is not one we would store.
    static QString installerFileName(const QString &downloadUrl);

    static constexpr qint64 downloadBufferSize = 512 * 1024;

public slots:
    void slotStartInstaller() override;

protected:
    void versionInfoArrived(const UpdateInfo &info) override;

private slots:
    void slotDownloadFinished();
    void slotWriteFile();

private:
    // Where a newer version can come from, or none: the feed then only names a web page.
    QString usableTargetFile(const UpdateInfo &info) const;
    void startDownload(const QUrl &url);
    void abortDownload();
    void signatureArrived(QNetworkReply *reply);
    void failDownload(const QString &reason);
    bool verifies(const QString &installer, QString *error = nullptr) const;

    bool showInstallPrompt();
    void showNewVersionDialog(const UpdateInfo &info);
    void showUpdateFailedDialog(const QString &targetVersion);
    bool targetVersionReached() const;
    void clearPendingUpdate();

    std::unique_ptr<QTemporaryFile> _downloadFile;
    QString _targetFile;
    QPointer<QNetworkReply> _downloadReply;
    QPointer<QNetworkReply> _signatureReply;
    QuitHook _quit;
    LaunchHook _launch;
};

} // namespace TWC
