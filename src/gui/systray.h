#pragma once

#include "accountstate.h"
#include "folders/folder.h"
#include "tray/activitydata.h"

#include <QMenu>
#include <QPointer>
#include <QQuickWindow>
#include <QQmlNetworkAccessManagerFactory>
#include <QSet>
#include <QStringListModel>
#include <QSystemTrayIcon>

#include <optional>

class QQmlApplicationEngine;
class QScreen;

namespace TWC {

namespace TrayGeometry {
    struct Placement;
}

// The QML engine's network access: the program's manager with a disk cache, never an account's login.
class AccessManagerFactory : public QQmlNetworkAccessManagerFactory {
public:
    QNetworkAccessManager *create(QObject *parent) override;
};

// The tray icon and the host of the tray's QML windows.
class Systray : public QSystemTrayIcon {
    Q_OBJECT
    Q_PROPERTY(QString windowTitle READ windowTitle CONSTANT)
    Q_PROPERTY(bool useNormalWindow READ useNormalWindow CONSTANT)
    Q_PROPERTY(bool syncIsPaused READ syncIsPaused WRITE setSyncIsPaused NOTIFY syncIsPausedChanged)
    Q_PROPERTY(bool anySyncFolders READ anySyncFolders NOTIFY anySyncFoldersChanged)
    Q_PROPERTY(bool isOpen READ isOpen WRITE setIsOpen NOTIFY isOpenChanged)
    Q_PROPERTY(bool enableAddAccount READ enableAddAccount NOTIFY enableAddAccountChanged)
public:
    static Systray *instance();

    // The taskbar's screen edge.
    enum class TaskBarPosition {
        Bottom,
        Left,
        Top,
        Right,
    };
    Q_ENUM(TaskBarPosition)

    // A screen corner instead of the place next to the tray icon.
    enum class NotificationPosition {
        Default,
        TopLeft,
        TopRight,
        BottomLeft,
        BottomRight,
    };
    Q_ENUM(NotificationPosition)

    enum class WindowPosition {
        Default,
        Center,
    };
    Q_ENUM(WindowPosition)

    enum class FileDetailsPage {
        Activity,
        Sharing,
    };
    Q_ENUM(FileDetailsPage)

    // What the tray showed, for tests: offscreen and some desktops have no tray to ask.
    struct Balloon {
        QString title;
        QString text;
        QSystemTrayIcon::MessageIcon icon;
        int ms;
    };
    struct MenuEntry {
        QString text;
        bool visible;
        bool enabled;
    };
    struct Record {
        QStringList iconNames;
        QStringList toolTips;
        QList<Balloon> balloons;
        QStringList tokenDiscovery; // "shown" and "closed", as the waiting window for a hardware token came and went
    };
    const Record &record() const { return _record; }
    QString iconName() const { return _iconName; }
    void clearRecord() { _record = {}; }
    QList<MenuEntry> menuEntries() const;
    QMenu *trayContextMenu() const { return _contextMenu.data(); }

    // Offscreen and some desktops have no tray; tests choose either answer.
    static bool isSystemTrayAvailable();
    static void setSystemTrayAvailableForTest(std::optional<bool> available);
    // A normal window stays where the window manager puts it.
    bool useNormalWindow() const;

    QString windowTitle() const;
    bool syncIsPaused() const { return _syncIsPaused; }
    bool anySyncFolders() const { return _anySyncFolders; }
    bool isOpen() const { return _isOpen; }
    bool enableAddAccount() const;

    QQmlApplicationEngine *trayEngine() const { return _trayEngine; }
    // Closes every window of the engine before the engine goes; the hub calls it when it ends.
    void releaseEngine();
    QQuickWindow *trayWindow() const { return _trayWindow.data(); }
    QList<QQuickWindow *> fileDetailsWindows() const;

    // The icon by its theme name, so that the record can tell the states apart.
    void setTrayIcon(const QString &iconName, const QIcon &icon);
    void setTrayToolTip(const QString &toolTip);

    TaskBarPosition taskbarOrientation() const;
    QPoint computeWindowReferencePoint() const;
    QPoint computeWindowPosition(int width, int height) const;
    QPoint computeNotificationReferencePoint(int spacing = 0, NotificationPosition position = NotificationPosition::Default) const;
    QPoint computeNotificationPosition(int width, int height, int spacing = 0,
        NotificationPosition position = NotificationPosition::Default) const;

    bool raiseDialogs();
    void createFileDetailsDialog(const QString &localPath);

signals:
    void openAccountWizard();
    void openSettings();
    void openHelp();
    void shutdown();
    void hideSettingsDialog();

    void showFileDetailsPage(const QString &fileLocalPath, TWC::Systray::FileDetailsPage page);
    void showFileDetails(TWC::AccountState *accountState, const QString &localPath, TWC::Systray::FileDetailsPage fileDetailsPage);
    void showErrorMessageDialog(const QString &error);

    void syncIsPausedChanged();
    void anySyncFoldersChanged();
    void isOpenChanged();
    void enableAddAccountChanged();

public slots:
    void setTrayEngine(QQmlApplicationEngine *trayEngine);
    void create();

    void showMessage(const QString &title, const QString &message, QSystemTrayIcon::MessageIcon icon = Information);
    void showUpdateMessage(const QString &title, const QString &message, const QUrl &webUrl);
    void showParloMessage(const QString &title, const QString &message, const QString &replyTo, const QString &token,
        const TWC::AccountStatePtr &accountState);

    void createCallDialog(const TWC::Activity &callNotification, const TWC::AccountStatePtr &accountState);
    void createEditFileLocallyLoadingDialog(const QString &fileName);
    void destroyEditFileLocallyLoadingDialog();
    void createResolveConflictsDialog(const TWC::ActivityList &allConflicts);
    void createEncryptionTokenDiscoveryDialog();
    void destroyEncryptionTokenDiscoveryDialog();

    void slotCurrentUserChanged();

    void forceWindowInit(QQuickWindow *window) const;
    void positionWindowAtTray(QQuickWindow *window) const;
    void positionWindowAtScreenCenter(QQuickWindow *window) const;
    void positionNotificationWindow(QQuickWindow *window) const;
    void destroyDialog(QQuickWindow *window) const;

    void showWindow(TWC::Systray::WindowPosition position = WindowPosition::Default);
    void hideWindow();

    void setSyncIsPaused(bool syncIsPaused);
    void setIsOpen(bool isOpen);

    void createShareDialog(const QString &localPath);
    void createFileActivityDialog(const QString &localPath);
    void presentShareViewInTray(const QString &localPath);

    void slotUpdateSyncPausedState();
    void slotPauseAllFolders();
    void slotUnpauseAllFolders();
    void slotSyncFoldersChanged(const TWC::Folder::Map &folderMap);

    // Links from the QML: every one goes through the recorded opener, http and https only.
    void openUrl(const QUrl &url) const;
    void openHelpUrl() const;
    void openLocalPath(const QString &path) const;

private:
    Systray();

    void setupContextMenu();
    void updateContextMenu();
    void pauseResumeSync(bool pause);
    bool raiseFileDetailDialogs(const QString &localPath);
    QObject *createFromComponent(const QString &url, const QVariantMap &initialProperties);

    QScreen *currentScreen() const;
    TrayGeometry::Placement placement() const;

    bool _isOpen = false;
    bool _syncIsPaused = true;
    bool _anySyncFolders = false;
    QQmlApplicationEngine *_trayEngine = nullptr;
    QPointer<QMenu> _contextMenu;
    QPointer<QQuickWindow> _trayWindow;
    AccessManagerFactory _accessManagerFactory;
    QSet<qint64> _callsAlreadyNotified;
    QPointer<QObject> _editFileLocallyLoadingDialog;
    QPointer<QObject> _encryptionTokenDiscoveryDialog;
    QList<QPointer<QQuickWindow>> _fileDetailDialogs;
    QStringListModel _fakeActivityModel;
    QString _iconName;
    Record _record;
    bool _tokenDiscoveryShown = false;
};

} // namespace TWC
