#include "systray.h"

#include "accessmanager.h"
#include "accountmanager.h"
#include "folders/folderman.h"
#include "guiutility.h"
#include "theme.h"
#include "tray/activitylistmodel.h"
#include "tray/imageprovider.h"
#include "tray/svgimageprovider.h"
#include "tray/trayimageprovider.h"
#include "tray/usermodel.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMenu>
#include <QNetworkDiskCache>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QStandardPaths>

namespace TWC {

Q_LOGGING_CATEGORY(lcSystray, "quillmere.gui.systray", QtInfoMsg)

namespace {
    std::optional<bool> trayAvailableForTest;
    constexpr int balloonMs = 10000;
}

QNetworkAccessManager *AccessManagerFactory::create(QObject *parent)
{
    auto *manager = new AccessManager(parent);
    auto *cache = new QNetworkDiskCache(manager);
    cache->setCacheDirectory(QStandardPaths::writableLocation(QStandardPaths::CacheLocation));
    manager->setCache(cache);
    return manager;
}

Systray *Systray::instance()
{
    // Never destroyed: the tray icon must not outlive the platform integration in a static destructor.
    static auto *systray = new Systray;
    return systray;
}

Systray::Systray()
{
    auto *accountManager = AccountManager::instance();
    connect(accountManager, &AccountManager::accountAdded, this, &Systray::setupContextMenu);
    connect(accountManager, &AccountManager::accountRemoved, this, &Systray::setupContextMenu);
    connect(accountManager, &AccountManager::accountAdded, this, &Systray::enableAddAccountChanged);
    connect(accountManager, &AccountManager::accountRemoved, this, &Systray::enableAddAccountChanged);
    setupContextMenu();

    connect(UserModel::instance(), &UserModel::currentUserChanged, this, &Systray::slotCurrentUserChanged);
    connect(UserModel::instance(), &UserModel::addAccount, this, &Systray::openAccountWizard);

    connect(accountManager, &AccountManager::accountAdded, this, [this] { showWindow(); });

    if (auto *folderMan = FolderMan::instance()) {
        connect(folderMan, &FolderMan::folderListChanged, this, &Systray::slotSyncFoldersChanged);
        slotSyncFoldersChanged(folderMan->map());
    }
}

bool Systray::isSystemTrayAvailable()
{
    return trayAvailableForTest.value_or(QSystemTrayIcon::isSystemTrayAvailable());
}

void Systray::setSystemTrayAvailableForTest(std::optional<bool> available)
{
    trayAvailableForTest = available;
}

QString Systray::windowTitle() const
{
    return Theme::instance()->appNameGUI();
}

bool Systray::enableAddAccount() const
{
    return AccountManager::instance()->accounts().isEmpty();
}

void Systray::setTrayIcon(const QString &iconName, const QIcon &icon)
{
    _iconName = iconName;
    _record.iconNames.append(iconName);
    setIcon(icon);
}

void Systray::setTrayToolTip(const QString &toolTip)
{
    _record.toolTips.append(toolTip);
    setToolTip(toolTip);
}

QList<Systray::MenuEntry> Systray::menuEntries() const
{
    QList<MenuEntry> entries;
    if (!_contextMenu)
        return entries;
    for (const QAction *action : _contextMenu->actions()) {
        if (!action->isSeparator())
            entries.append({ action->text(), action->isVisible(), action->isEnabled() });
    }
    return entries;
}

void Systray::setTrayEngine(QQmlApplicationEngine *trayEngine)
{
    delete _trayEngine;
    _trayEngine = new QQmlApplicationEngine(trayEngine);
    _trayEngine->setNetworkAccessManagerFactory(&_accessManagerFactory);
    // The QML is compiled in; a folder beside the program must not supply modules.
    _trayEngine->addImportPath(QStringLiteral("qrc:/qml/theme"));
    _trayEngine->addImageProvider(QStringLiteral("avatars"), new ImageProvider);
    _trayEngine->addImageProvider(QStringLiteral("svgimage-custom-color"), new Ui::SvgImageProvider);
    _trayEngine->addImageProvider(QStringLiteral("tray-image-provider"), new TrayImageProvider);
}

void Systray::releaseEngine()
{
    for (const QPointer<QQuickWindow> &window : std::as_const(_fileDetailDialogs))
        delete window.data();
    _fileDetailDialogs.clear();
    delete _editFileLocallyLoadingDialog.data();
    delete _encryptionTokenDiscoveryDialog.data();
    delete _trayWindow.data();
    // Call and conflict dialogs close themselves; those still open at exit must not outlive their engine.
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (_trayEngine && qmlEngine(window) == _trayEngine)
            delete window;
    }
    setIsOpen(false);
    _trayEngine = nullptr;
}

void Systray::create()
{
    if (_trayEngine) {
        QObject *activityModel = &_fakeActivityModel;
        if (!AccountManager::instance()->accounts().isEmpty())
            activityModel = UserModel::instance()->currentActivityModel();
        _trayEngine->rootContext()->setContextProperty(QStringLiteral("activityModel"), activityModel);

        QObject *window = createFromComponent(QStringLiteral("qrc:/qml/src/gui/tray/MainWindow.qml"), {});
        _trayWindow = qobject_cast<QQuickWindow *>(window);
        if (window && !_trayWindow) {
            qCWarning(lcSystray) << "The tray window is not a window";
            delete window;
        }
    }
    if (_isOpen)
        hideWindow();
    slotUpdateSyncPausedState();
    if (auto *folderMan = FolderMan::instance())
        connect(folderMan, &FolderMan::folderListChanged, this, &Systray::slotUpdateSyncPausedState, Qt::UniqueConnection);
}

// A component error is logged and gives no object; nothing else changes.
QObject *Systray::createFromComponent(const QString &url, const QVariantMap &initialProperties)
{
    QQmlComponent component(_trayEngine, QUrl(url));
    if (component.isError()) {
        qCWarning(lcSystray) << component.errorString();
        return nullptr;
    }
    QObject *object = component.createWithInitialProperties(initialProperties);
    if (!object)
        qCWarning(lcSystray) << component.errorString();
    return object;
}

void Systray::slotCurrentUserChanged()
{
    if (_trayEngine) {
        _trayEngine->rootContext()->setContextProperty(
            QStringLiteral("activityModel"), static_cast<QObject *>(UserModel::instance()->currentActivityModel()));
    }
    UserAppsModel::instance()->buildAppList();
}

void Systray::setupContextMenu()
{
    if (_contextMenu)
        _contextMenu->deleteLater();
    _contextMenu = new QMenu;
    setContextMenu(_contextMenu);

    if (AccountManager::instance()->accounts().isEmpty())
        _contextMenu->addAction(tr("Add account"), this, &Systray::openAccountWizard);
    else
        _contextMenu->addAction(tr("Open main dialog"), this, [this] { showWindow(); });
    _contextMenu->addAction(tr("Pause sync"), this, &Systray::slotPauseAllFolders);
    _contextMenu->addAction(tr("Resume sync"), this, &Systray::slotUnpauseAllFolders);
    _contextMenu->addAction(tr("Settings"), this, &Systray::openSettings);
    _contextMenu->addAction(tr("Help"), this, &Systray::openHelp);
    _contextMenu->addAction(tr("Exit %1").arg(Theme::instance()->appNameGUI()), this, &Systray::shutdown);

    connect(_contextMenu.data(), &QMenu::aboutToShow, this, &Systray::updateContextMenu, Qt::DirectConnection);
}

void Systray::updateContextMenu()
{
    auto *folderMan = FolderMan::instance();
    if (!_contextMenu || !folderMan)
        return;
    const Folder::Map &map = folderMan->map();
    bool anyPaused = false;
    bool anyRunning = false;
    for (const Folder *folder : map) {
        (folder->syncPaused() ? anyPaused : anyRunning) = true;
    }
    const bool several = map.size() > 1;
    const QList<QAction *> actions = _contextMenu->actions();
    QAction *pause = actions.at(1);
    QAction *resume = actions.at(2);
    pause->setText(several ? tr("Pause sync for all") : tr("Pause sync"));
    pause->setVisible(anyRunning);
    pause->setEnabled(anyRunning);
    resume->setText(several ? tr("Resume sync for all") : tr("Resume sync"));
    resume->setVisible(anyPaused);
    resume->setEnabled(anyPaused);
}

void Systray::showMessage(const QString &title, const QString &message, MessageIcon icon)
{
    _record.balloons.append({ title, message, icon, balloonMs });
    QSystemTrayIcon::showMessage(title, message, icon, balloonMs);
}

void Systray::showUpdateMessage(const QString &title, const QString &message, const QUrl &)
{
    showMessage(title, message, Information);
}

void Systray::showParloMessage(const QString &title, const QString &message, const QString &, const QString &,
    const AccountStatePtr &)
{
    showMessage(title, message, Information);
}

void Systray::createCallDialog(const Activity &callNotification, const AccountStatePtr &accountState)
{
    qCDebug(lcSystray) << "Starting a new call dialog for notification with id: " << callNotification._id
                       << "with text: " << callNotification._subject;
    if (!_trayEngine || _callsAlreadyNotified.contains(callNotification._id))
        return;

    const ParloNotificationData &chat = callNotification.parloNotificationData;
    const QVariantMap parloNotificationData {
        { QStringLiteral("conversationToken"), chat.conversationToken },
        { QStringLiteral("messageId"), chat.messageId },
        { QStringLiteral("messageSent"), chat.messageSent },
        { QStringLiteral("userAvatar"), chat.userAvatar },
    };
    QVariantList links;
    for (const ActivityLink &link : callNotification._actionLinks) {
        links.append(QVariantMap {
            { QStringLiteral("imageSource"), link._imageSource },
            { QStringLiteral("imageSourceHovered"), link._imageSourceHovered },
            { QStringLiteral("label"), link._label },
            { QStringLiteral("link"), link._link },
            { QStringLiteral("primary"), link._primary },
            { QStringLiteral("verb"), QString::fromUtf8(link._verb) },
        });
    }
    const QVariantMap properties {
        { QStringLiteral("accountState"), QVariant::fromValue(accountState.data()) },
        { QStringLiteral("parloNotificationData"), parloNotificationData },
        { QStringLiteral("links"), links },
        { QStringLiteral("subject"), callNotification._subject },
        { QStringLiteral("link"), callNotification._linkUrl },
    };
    if (createFromComponent(QStringLiteral("qrc:/qml/src/gui/tray/CallNotificationDialog.qml"), properties))
        _callsAlreadyNotified.insert(callNotification._id);
}

void Systray::createEditFileLocallyLoadingDialog(const QString &fileName)
{
    if (_editFileLocallyLoadingDialog || !_trayEngine)
        return;
    qCDebug(lcSystray) << "Opening a file local editing dialog...";
    _editFileLocallyLoadingDialog = createFromComponent(
        QStringLiteral("qrc:/qml/src/gui/tray/EditFileLocallyLoadingDialog.qml"), { { QStringLiteral("fileName"), fileName } });
}

void Systray::destroyEditFileLocallyLoadingDialog()
{
    if (!_editFileLocallyLoadingDialog)
        return;
    qCDebug(lcSystray) << "Closing a file local editing dialog...";
    _editFileLocallyLoadingDialog->deleteLater();
    _editFileLocallyLoadingDialog = nullptr;
}

void Systray::createEncryptionTokenDiscoveryDialog()
{
    if (_tokenDiscoveryShown)
        return;
    _tokenDiscoveryShown = true;
    _record.tokenDiscovery.append(QStringLiteral("shown"));
    if (_encryptionTokenDiscoveryDialog || !_trayEngine)
        return;
    qCDebug(lcSystray) << "Opening an encryption token discovery dialog...";
    _encryptionTokenDiscoveryDialog =
        createFromComponent(QStringLiteral("qrc:/qml/src/gui/tray/EncryptionTokenDiscoveryDialog.qml"), {});
}

void Systray::destroyEncryptionTokenDiscoveryDialog()
{
    if (_tokenDiscoveryShown) {
        _tokenDiscoveryShown = false;
        _record.tokenDiscovery.append(QStringLiteral("closed"));
    }
    if (!_encryptionTokenDiscoveryDialog)
        return;
    qCDebug(lcSystray) << "Closing an encryption token discovery dialog...";
    _encryptionTokenDiscoveryDialog->deleteLater();
    _encryptionTokenDiscoveryDialog = nullptr;
}

void Systray::createResolveConflictsDialog(const ActivityList &allConflicts)
{
    if (!_trayEngine)
        return;
    QObject *dialog = createFromComponent(QStringLiteral("qrc:/qml/src/gui/tray/ResolveConflictsDialog.qml"),
        { { QStringLiteral("allConflicts"), QVariant::fromValue(allConflicts) } });
    if (!dialog)
        return;
    dialog->setParent(QCoreApplication::instance());
    if (auto *window = qobject_cast<QQuickWindow *>(dialog)) {
        window->show();
        window->raise();
        window->requestActivate();
    }
}

void Systray::forceWindowInit(QQuickWindow *window) const
{
    if (!window)
        return;
    window->show();
    window->hide();
}

void Systray::destroyDialog(QQuickWindow *window) const
{
    if (!window)
        return;
    window->destroy();
    window->deleteLater();
}

void Systray::showWindow(WindowPosition position)
{
    if (_isOpen || !_trayWindow)
        return;
    if (position == WindowPosition::Center)
        positionWindowAtScreenCenter(_trayWindow);
    else
        positionWindowAtTray(_trayWindow);
    _trayWindow->show();
    _trayWindow->raise();
    _trayWindow->requestActivate();
    setIsOpen(true);
    UserModel::instance()->fetchCurrentActivityModel();
}

void Systray::hideWindow()
{
    if (!_isOpen || !_trayWindow)
        return;
    _trayWindow->hide();
    setIsOpen(false);
}

void Systray::setIsOpen(bool isOpen)
{
    _isOpen = isOpen;
    emit isOpenChanged();
}

void Systray::slotUpdateSyncPausedState()
{
    bool allPaused = true;
    if (auto *folderMan = FolderMan::instance()) {
        for (Folder *folder : folderMan->map()) {
            connect(folder, &Folder::syncPausedChanged, this, &Systray::slotUpdateSyncPausedState, Qt::UniqueConnection);
            if (!folder->syncPaused()) {
                allPaused = false;
                break;
            }
        }
    }
    _syncIsPaused = allPaused;
    emit syncIsPausedChanged();
}

void Systray::setSyncIsPaused(bool syncIsPaused)
{
    _syncIsPaused = syncIsPaused;
    pauseResumeSync(syncIsPaused);
    emit syncIsPausedChanged();
}

void Systray::slotPauseAllFolders()
{
    pauseResumeSync(true);
}

void Systray::slotUnpauseAllFolders()
{
    pauseResumeSync(false);
}

void Systray::pauseResumeSync(bool pause)
{
    auto *folderMan = FolderMan::instance();
    if (!folderMan)
        return;
    const QList<AccountStatePtr> accounts = AccountManager::instance()->accounts();
    for (Folder *folder : folderMan->map()) {
        const bool ownAccount = std::any_of(accounts.cbegin(), accounts.cend(),
            [folder](const AccountStatePtr &account) { return account.data() == folder->accountState(); });
        if (!ownAccount)
            continue;
        folder->setSyncPaused(pause);
        if (pause)
            folder->slotTerminateSync();
    }
}

void Systray::slotSyncFoldersChanged(const Folder::Map &folderMap)
{
    const bool any = !folderMap.isEmpty();
    if (any == _anySyncFolders)
        return;
    _anySyncFolders = any;
    emit anySyncFoldersChanged();
}

void Systray::createShareDialog(const QString &localPath)
{
    createFileDetailsDialog(localPath);
    emit showFileDetailsPage(localPath, FileDetailsPage::Sharing);
}

void Systray::createFileActivityDialog(const QString &localPath)
{
    createFileDetailsDialog(localPath);
    emit showFileDetailsPage(localPath, FileDetailsPage::Activity);
}

void Systray::presentShareViewInTray(const QString &localPath)
{
    auto *folderMan = FolderMan::instance();
    Folder *folder = folderMan ? folderMan->folderForPath(localPath) : nullptr;
    if (!folder) {
        qCWarning(lcSystray) << "Could not open file details view in tray for" << localPath << "no responsible folder found";
        return;
    }
    qCDebug(lcSystray) << "Opening file details view in tray for " + localPath;
    emit showFileDetails(folder->accountState(), localPath, FileDetailsPage::Sharing);
}

QList<QQuickWindow *> Systray::fileDetailsWindows() const
{
    QList<QQuickWindow *> windows;
    for (const QPointer<QQuickWindow> &window : _fileDetailDialogs) {
        if (window)
            windows.append(window);
    }
    return windows;
}

// Visible windows stay listed whether or not they match, so a later click still raises them and a
// request for their path finds them.
bool Systray::raiseDialogs()
{
    return raiseFileDetailDialogs({});
}

bool Systray::raiseFileDetailDialogs(const QString &localPath)
{
    bool found = false;
    for (auto it = _fileDetailDialogs.begin(); it != _fileDetailDialogs.end();) {
        QQuickWindow *window = *it;
        if (!window) {
            it = _fileDetailDialogs.erase(it);
            continue;
        }
        if (!window->isVisible()) {
            destroyDialog(window);
            it = _fileDetailDialogs.erase(it);
            continue;
        }
        if (localPath.isEmpty() || window->property("localPath").toString() == localPath) {
            window->show();
            window->raise();
            window->requestActivate();
            found = true;
        }
        ++it;
    }
    return localPath.isEmpty() ? !_fileDetailDialogs.isEmpty() : found;
}

void Systray::createFileDetailsDialog(const QString &localPath)
{
    if (raiseFileDetailDialogs(localPath)) {
        qCDebug(lcSystray) << "Reopening an existing file details dialog for " + localPath;
        return;
    }
    qCDebug(lcSystray) << "Opening new file details dialog for " + localPath;
    if (!_trayEngine) {
        qCWarning(lcSystray) << "Could not open file details dialog for" << localPath << "as no tray engine was available";
        return;
    }
    auto *folderMan = FolderMan::instance();
    Folder *folder = folderMan ? folderMan->folderForPath(localPath) : nullptr;
    if (!folder) {
        qCWarning(lcSystray) << "Could not open file details dialog for" << localPath << "no responsible folder found";
        return;
    }
    QObject *object = createFromComponent(QStringLiteral("qrc:/qml/src/gui/filedetails/FileDetailsWindow.qml"),
        { { QStringLiteral("accountState"), QVariant::fromValue(folder->accountState()) },
            { QStringLiteral("localPath"), localPath } });
    if (!object)
        return;
    auto *window = qobject_cast<QQuickWindow *>(object);
    if (!window) {
        qCWarning(lcSystray) << "File details dialog window resulted in creation of object that was not a window!";
        object->deleteLater();
        return;
    }
    _fileDetailDialogs.append(window);
    window->show();
    window->raise();
    window->requestActivate();
}

void Systray::openUrl(const QUrl &url) const
{
    Utility::openBrowser(url);
}

void Systray::openHelpUrl() const
{
    Utility::openBrowser(QUrl(Theme::instance()->helpUrl()));
}

void Systray::openLocalPath(const QString &path) const
{
    Utility::openLocalPath(path);
}

} // namespace TWC
