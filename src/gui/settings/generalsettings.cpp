#include "settings/generalsettings.h"

#include "accountmanager.h"
#include "accountstate.h"
#include "askhook.h"
#include "capabilities.h"
#include "configfile.h"
#include "settings/debugarchive.h"
#include "folders/folderman.h"
#include "integration/navigationpanehelper.h"
#include "guiutility.h"
#include "settings/ignorelisteditor.h"
#include "settings/legalnotice.h"
#include "tarnwickgui.h"
#include "theme.h"
#include "updater/twupdater.h"
#include "utility.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <chrono>

namespace TWC {

struct GeneralSettings::Ui {
    QCheckBox *autostartCheckBox;
    QCheckBox *serverNotificationsCheckBox;
    QCheckBox *monoIconsCheckBox;
    QCheckBox *chatNotificationsCheckBox;
    QCheckBox *callNotificationsCheckBox;
    QCheckBox *newFolderLimitCheckBox;
    QSpinBox *newFolderLimitSpinBox;
    QCheckBox *existingFolderLimitCheckBox;
    QCheckBox *stopExistingFolderNowBigSyncCheckBox;
    QCheckBox *newExternalStorage;
    QCheckBox *moveFilesToTrashCheckBox;
    QCheckBox *showInExplorerNavigationPaneCheckBox;
    QWidget *horizontalLayoutWidget_remotePollInterval;
    QSpinBox *remotePollIntervalSpinBox;
    QLabel *labelInterval;
    QPushButton *ignoredFilesButton;
    QPushButton *debugArchiveButton;
    QLabel *infoAndUpdatesLabel;
    QFrame *updatesContainer;
    QComboBox *updateChannel;
    QLabel *updateStateLabel;
    QPushButton *restartButton;
    QCheckBox *autoCheckForUpdatesCheckBox;
    QPushButton *updateButton;
    QPushButton *usageDocumentationButton;
    QPushButton *legalNoticeButton;
    QPushButton *restoreUpdateChannelButton;
};

namespace {

template <typename W>
W *named(W *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QSpacerItem *fixedSpacer(int width)
{
    return new QSpacerItem(width, 20, QSizePolicy::Fixed, QSizePolicy::Minimum);
}

QSpacerItem *expandingSpacer()
{
    return new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
}

} // namespace

void GeneralSettings::setupUi()
{
    auto &ui = *_ui;
    setObjectName(QStringLiteral("TWC__GeneralSettings"));
    setWindowTitle(tr("Form"));
    resize(667, 796);
    auto *grid = named(new QGridLayout(this), "gridLayout_3");

    auto *general = named(new QGroupBox(tr("General Settings"), this), "generalGroupBox");
    auto *generalGrid = named(new QGridLayout(general), "gridLayout_2");
    ui.autostartCheckBox = named(new QCheckBox(tr("&Launch on System Startup"), general), "autostartCheckBox");
    ui.serverNotificationsCheckBox = named(new QCheckBox(tr("Show Server &Notifications"), general), "serverNotificationsCheckBox");
    ui.monoIconsCheckBox = named(new QCheckBox(tr("Use &Monochrome Icons"), general), "monoIconsCheckBox");
    ui.monoIconsCheckBox->setToolTip(tr("For System Tray"));
    ui.chatNotificationsCheckBox = named(new QCheckBox(tr("Show Chat Notifications"), general), "chatNotificationsCheckBox");
    ui.callNotificationsCheckBox = named(new QCheckBox(tr("Show Call Notifications"), general), "callNotificationsCheckBox");
    generalGrid->addWidget(ui.autostartCheckBox, 0, 0);
    generalGrid->addWidget(ui.serverNotificationsCheckBox, 0, 1);
    generalGrid->addWidget(ui.monoIconsCheckBox, 1, 0);
    generalGrid->addWidget(ui.chatNotificationsCheckBox, 1, 1);
    generalGrid->addWidget(ui.callNotificationsCheckBox, 2, 1);
    grid->addWidget(general, 0, 0);

    auto *advanced = named(new QGroupBox(tr("Advanced"), this), "groupBox");
    auto *advancedLayout = named(new QVBoxLayout(advanced), "verticalLayout");
    auto *limits = named(new QVBoxLayout, "verticalLayout_4");
    limits->setSpacing(0);
    auto *row3 = named(new QHBoxLayout, "horizontalLayout_3");
    ui.newFolderLimitCheckBox = named(new QCheckBox(tr("Ask for confirmation before synchronizing new folders larger than"), advanced), "newFolderLimitCheckBox");
    ui.newFolderLimitCheckBox->setChecked(true);
    ui.newFolderLimitSpinBox = named(new QSpinBox(advanced), "newFolderLimitSpinBox");
    ui.newFolderLimitSpinBox->setRange(0, 999999);
    ui.newFolderLimitSpinBox->setValue(99);
    row3->addWidget(ui.newFolderLimitCheckBox);
    row3->addItem(fixedSpacer(10));
    row3->addWidget(ui.newFolderLimitSpinBox);
    row3->addWidget(named(new QLabel(tr("MB"), advanced), "label"));
    row3->addItem(expandingSpacer());
    row3->setContentsMargins(0, row3->contentsMargins().top(), row3->contentsMargins().right(), row3->contentsMargins().bottom());
    connect(ui.newFolderLimitCheckBox, &QAbstractButton::toggled, ui.newFolderLimitSpinBox, &QWidget::setEnabled);
    auto *row5 = named(new QHBoxLayout, "horizontalLayout_5");
    ui.existingFolderLimitCheckBox = named(new QCheckBox(tr("Notify when synchronised folders grow larger than specified limit"), advanced), "existingFolderLimitCheckBox");
    row5->addItem(fixedSpacer(20));
    row5->addWidget(ui.existingFolderLimitCheckBox);
    auto *row1 = named(new QHBoxLayout, "horizontalLayout");
    ui.stopExistingFolderNowBigSyncCheckBox = named(new QCheckBox(tr("Automatically disable synchronisation of folders that overcome limit"), advanced), "stopExistingFolderNowBigSyncCheckBox");
    row1->addItem(fixedSpacer(40));
    row1->addWidget(ui.stopExistingFolderNowBigSyncCheckBox);
    limits->addLayout(row3);
    limits->addLayout(row5);
    limits->addLayout(row1);
    advancedLayout->addLayout(limits);

    auto addRow = [&](const char *layoutName, QWidget *w) {
        auto *row = named(new QHBoxLayout, layoutName);
        row->addWidget(w);
        advancedLayout->addLayout(row);
    };
    ui.newExternalStorage = named(new QCheckBox(tr("Ask for confirmation before synchronizing external storages"), advanced), "newExternalStorage");
    addRow("horizontalLayout_8", ui.newExternalStorage);
    ui.moveFilesToTrashCheckBox = named(new QCheckBox(tr("Move removed files to trash"), advanced), "moveFilesToTrashCheckBox");
    addRow("horizontalLayout_trash", ui.moveFilesToTrashCheckBox);
    ui.showInExplorerNavigationPaneCheckBox = named(new QCheckBox(tr("Show sync folders in the file manager's &side bar"), advanced), "showInExplorerNavigationPaneCheckBox");
    addRow("horizontalLayout_10", ui.showInExplorerNavigationPaneCheckBox);

    ui.horizontalLayoutWidget_remotePollInterval = named(new QWidget(advanced), "horizontalLayoutWidget_remotePollInterval");
    auto *pollRow = named(new QHBoxLayout(ui.horizontalLayoutWidget_remotePollInterval), "horizontalLayout_remotePollInterval");
    pollRow->setContentsMargins(0, 0, 0, 0);
    pollRow->addWidget(named(new QLabel(tr("Server poll interval"), ui.horizontalLayoutWidget_remotePollInterval), "remotePollIntervalLabel"));
    ui.remotePollIntervalSpinBox = named(new QSpinBox(ui.horizontalLayoutWidget_remotePollInterval), "remotePollIntervalSpinBox");
    ui.remotePollIntervalSpinBox->setRange(5, 999999);
    ui.remotePollIntervalSpinBox->setSingleStep(1);
    pollRow->addWidget(ui.remotePollIntervalSpinBox);
    ui.labelInterval = named(new QLabel(ui.horizontalLayoutWidget_remotePollInterval), "labelInterval");
    ui.labelInterval->setTextFormat(Qt::RichText);
    ui.labelInterval->setOpenExternalLinks(true);
    ui.labelInterval->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    pollRow->addWidget(ui.labelInterval);
    pollRow->addItem(expandingSpacer());
    advancedLayout->addWidget(ui.horizontalLayoutWidget_remotePollInterval);

    auto *buttonsRow = named(new QHBoxLayout, "horizontalLayout_4");
    ui.ignoredFilesButton = named(new QPushButton(tr("Edit &Ignored Files"), advanced), "ignoredFilesButton");
    ui.debugArchiveButton = named(new QPushButton(tr("Create Debug Archive"), advanced), "debugArchiveButton");
    buttonsRow->addWidget(ui.ignoredFilesButton);
    buttonsRow->addWidget(ui.debugArchiveButton);
    buttonsRow->addItem(expandingSpacer());
    advancedLayout->addLayout(buttonsRow);
    grid->addWidget(advanced, 1, 0);

    auto *info = named(new QGroupBox(tr("Info"), this), "aboutAndUpdatesGroupBox");
    auto *infoLayout = named(new QVBoxLayout(info), "verticalLayout_3");
    const QMargins m = infoLayout->contentsMargins();
    infoLayout->setContentsMargins(m.left(), m.top(), m.right(), 10);
    ui.infoAndUpdatesLabel = named(new QLabel(tr("Desktop client x.x.x"), info), "infoAndUpdatesLabel");
    ui.infoAndUpdatesLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    infoLayout->addWidget(ui.infoAndUpdatesLabel);

    ui.updatesContainer = named(new QFrame(info), "updatesContainer");
    auto *updatesLayout = named(new QVBoxLayout(ui.updatesContainer), "updatesLayout");
    const QMargins um = updatesLayout->contentsMargins();
    updatesLayout->setContentsMargins(0, um.top(), um.right(), 1);
    auto *updates1 = named(new QHBoxLayout, "updatesLayout_1");
    updates1->addWidget(named(new QLabel(tr("Update channel"), ui.updatesContainer), "updateChannelLabel"));
    ui.updateChannel = named(new QComboBox(ui.updatesContainer), "updateChannel");
    ui.updateChannel->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    updates1->addWidget(ui.updateChannel);
    ui.updateStateLabel = named(new QLabel(ui.updatesContainer), "updateStateLabel");
    ui.updateStateLabel->setWordWrap(true);
    ui.updateStateLabel->setOpenExternalLinks(false); // its links go through linkActivated
    updates1->addWidget(ui.updateStateLabel, 1);
    ui.restartButton = named(new QPushButton(tr("&Restart && Update"), ui.updatesContainer), "restartButton");
    updates1->addWidget(ui.restartButton);
    updatesLayout->addLayout(updates1);
    auto *updates2 = named(new QHBoxLayout, "updatesLayout_2");
    ui.autoCheckForUpdatesCheckBox = named(new QCheckBox(tr("&Automatically check for updates"), ui.updatesContainer), "autoCheckForUpdatesCheckBox");
    ui.autoCheckForUpdatesCheckBox->setChecked(true);
    ui.updateButton = named(new QPushButton(tr("Check Now"), ui.updatesContainer), "updateButton");
    updates2->addWidget(ui.autoCheckForUpdatesCheckBox);
    updates2->addWidget(ui.updateButton);
    updates2->addItem(expandingSpacer());
    updatesLayout->addLayout(updates2);
    infoLayout->addWidget(ui.updatesContainer);

    auto *infoContainer = named(new QHBoxLayout, "infoContainer");
    ui.usageDocumentationButton = named(new QPushButton(tr("Usage Documentation"), info), "usageDocumentationButton");
    ui.legalNoticeButton = named(new QPushButton(tr("Legal Notice"), info), "legalNoticeButton");
    ui.restoreUpdateChannelButton = named(new QPushButton(tr("Restore &Default"), info), "restoreUpdateChannelButton");
    ui.restoreUpdateChannelButton->setEnabled(false);
    infoContainer->addWidget(ui.usageDocumentationButton);
    infoContainer->addWidget(ui.legalNoticeButton);
    infoContainer->addWidget(ui.restoreUpdateChannelButton);
    infoContainer->addItem(expandingSpacer());
    infoLayout->addLayout(infoContainer);
    grid->addWidget(info, 2, 0);
    grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 4, 0);

    setTabOrder(ui.autostartCheckBox, ui.serverNotificationsCheckBox);
    setTabOrder(ui.serverNotificationsCheckBox, ui.ignoredFilesButton);
    setTabOrder(ui.ignoredFilesButton, ui.newFolderLimitCheckBox);
    setTabOrder(ui.newFolderLimitCheckBox, ui.newFolderLimitSpinBox);
    setTabOrder(ui.newFolderLimitSpinBox, ui.restartButton);
}

GeneralSettings::GeneralSettings(QWidget *parent)
    : QWidget(parent)
    , _ui(new Ui)
{
    setupUi();
    const Theme *theme = Theme::instance();
    _ui->labelInterval->setText(tr("seconds (if <a href=\"%1\">%2</a> is unavailable)").arg(theme->pushServiceUrl().toHtmlEscaped(), theme->pushServiceName().toHtmlEscaped()));
    updatePollIntervalVisibility();

    connect(_ui->serverNotificationsCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::slotToggleOptionalServerNotifications);
    _ui->serverNotificationsCheckBox->setToolTip(tr("Server notifications that require attention."));
    connect(_ui->chatNotificationsCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::slotToggleChatNotifications);
    _ui->chatNotificationsCheckBox->setToolTip(tr("Show chat notification dialogs."));
    connect(_ui->callNotificationsCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::slotToggleCallNotifications);
    _ui->callNotificationsCheckBox->setToolTip(tr("Show call notification dialogs."));
    connect(_ui->showInExplorerNavigationPaneCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::slotShowInExplorerNavigationPane);

    if (Utility::hasSystemLaunchOnStartup(theme->appName())) {
        _ui->autostartCheckBox->setChecked(true);
        _ui->autostartCheckBox->setDisabled(true);
        _ui->autostartCheckBox->setToolTip(tr("You cannot disable autostart because system-wide autostart is enabled."));
    } else {
        connect(_ui->autostartCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::slotToggleLaunchOnStartup);
        _ui->autostartCheckBox->setChecked(ConfigFile().launchOnSystemStartup());
    }

    _ui->infoAndUpdatesLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    _ui->infoAndUpdatesLabel->setText(theme->about());
    _ui->infoAndUpdatesLabel->setOpenExternalLinks(true);

    connect(_ui->legalNoticeButton, &QPushButton::clicked, this, &GeneralSettings::slotShowLegalNotice);
    connect(_ui->usageDocumentationButton, &QPushButton::clicked, this, [] { Utility::openBrowser(QUrl(Theme::instance()->helpUrl())); });

    loadMiscSettings();

    for (QCheckBox *box : { _ui->monoIconsCheckBox, _ui->newFolderLimitCheckBox, _ui->existingFolderLimitCheckBox,
             _ui->stopExistingFolderNowBigSyncCheckBox, _ui->newExternalStorage, _ui->moveFilesToTrashCheckBox })
        connect(box, &QAbstractButton::toggled, this, &GeneralSettings::saveMiscSettings);
    connect(_ui->newFolderLimitSpinBox, &QSpinBox::valueChanged, this, &GeneralSettings::saveMiscSettings);
    connect(_ui->remotePollIntervalSpinBox, &QSpinBox::valueChanged, this, &GeneralSettings::slotRemotePollIntervalChanged);

    _ui->monoIconsCheckBox->setVisible(theme->monoIconsAvailable());

    connect(_ui->ignoredFilesButton, &QPushButton::clicked, this, &GeneralSettings::slotIgnoreFilesEditor);
    connect(_ui->debugArchiveButton, &QPushButton::clicked, this, &GeneralSettings::slotCreateDebugArchive);
    connect(AccountManager::instance(), &AccountManager::accountAdded, this, &GeneralSettings::loadMiscSettings);

    loadUpdateChannelsList();
    slotStyleChanged();
}

GeneralSettings::~GeneralSettings()
{
    delete _ui;
}

QSize GeneralSettings::sizeHint() const
{
    return { 800, QWidget::sizeHint().height() };
}

void GeneralSettings::loadMiscSettings()
{
    const bool wasLoading = _isLoading;
    _isLoading = true;
    const ConfigFile cfg;

    _ui->monoIconsCheckBox->setChecked(cfg.monoIcons());
    const bool optional = cfg.optionalServerNotifications();
    _ui->serverNotificationsCheckBox->setChecked(optional);
    _ui->chatNotificationsCheckBox->setEnabled(optional);
    _ui->callNotificationsCheckBox->setEnabled(optional);
    _ui->chatNotificationsCheckBox->setChecked(cfg.showChatNotifications());
    _ui->callNotificationsCheckBox->setChecked(cfg.showCallNotifications());
    _ui->showInExplorerNavigationPaneCheckBox->setChecked(cfg.showInExplorerNavigationPane());
    _ui->newExternalStorage->setChecked(cfg.confirmExternalStorage());
    _ui->moveFilesToTrashCheckBox->setChecked(cfg.moveToTrash());

    const auto [limitEnabled, limit] = cfg.newBigFolderSizeLimit();
    _ui->newFolderLimitCheckBox->setChecked(limitEnabled);
    _ui->newFolderLimitSpinBox->setValue(static_cast<int>(limit));
    _ui->existingFolderLimitCheckBox->setEnabled(_ui->newFolderLimitCheckBox->isChecked());
    _ui->existingFolderLimitCheckBox->setChecked(_ui->newFolderLimitCheckBox->isChecked() && cfg.notifyExistingFoldersOverLimit());
    _ui->stopExistingFolderNowBigSyncCheckBox->setEnabled(_ui->existingFolderLimitCheckBox->isChecked());
    _ui->stopExistingFolderNowBigSyncCheckBox->setChecked(_ui->existingFolderLimitCheckBox->isChecked() && cfg.stopSyncingExistingFoldersOverLimit());

    _ui->remotePollIntervalSpinBox->setValue(static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(cfg.remotePollInterval()).count()));
    updatePollIntervalVisibility();
    _isLoading = wasLoading;
}

void GeneralSettings::saveMiscSettings()
{
    if (_isLoading)
        return;
    ConfigFile cfg;
    const bool mono = _ui->monoIconsCheckBox->isChecked();
    const bool bigLimit = _ui->newFolderLimitCheckBox->isChecked();
    const bool notifyExisting = bigLimit && _ui->existingFolderLimitCheckBox->isChecked();
    const bool stopExisting = notifyExisting && _ui->stopExistingFolderNowBigSyncCheckBox->isChecked();

    Theme::instance()->setSystrayUseMonoIcons(mono);
    cfg.setMonoIcons(mono);
    cfg.setMoveToTrash(_ui->moveFilesToTrashCheckBox->isChecked());
    cfg.setNewBigFolderSizeLimit(bigLimit, _ui->newFolderLimitSpinBox->value());
    cfg.setConfirmExternalStorage(_ui->newExternalStorage->isChecked());
    cfg.setNotifyExistingFoldersOverLimit(notifyExisting);
    cfg.setStopSyncingExistingFoldersOverLimit(stopExisting);

    _ui->existingFolderLimitCheckBox->setEnabled(bigLimit);
    _ui->stopExistingFolderNowBigSyncCheckBox->setEnabled(notifyExisting);
}

void GeneralSettings::slotToggleLaunchOnStartup(bool enable)
{
    const Theme *theme = Theme::instance();
    if (enable == Utility::hasLaunchOnStartup(theme->appName()))
        return;
    ConfigFile().setLaunchOnSystemStartup(enable);
    Utility::setLaunchOnStartup(theme->appName(), theme->appNameGUI(), enable);
}

// The unguarded slots below also run while the page loads: a value the file already holds is not written again.
void GeneralSettings::slotToggleOptionalServerNotifications(bool enable)
{
    ConfigFile cfg;
    if (cfg.optionalServerNotifications() != enable)
        cfg.setOptionalServerNotifications(enable);
    _ui->chatNotificationsCheckBox->setEnabled(enable);
    _ui->callNotificationsCheckBox->setEnabled(enable);
}

void GeneralSettings::slotToggleChatNotifications(bool enable)
{
    ConfigFile cfg;
    if (cfg.showChatNotifications() != enable)
        cfg.setShowChatNotifications(enable);
}

void GeneralSettings::slotToggleCallNotifications(bool enable)
{
    ConfigFile cfg;
    if (cfg.showCallNotifications() != enable)
        cfg.setShowCallNotifications(enable);
}

void GeneralSettings::slotShowInExplorerNavigationPane(bool checked)
{
    ConfigFile cfg;
    if (cfg.showInExplorerNavigationPane() != checked)
        cfg.setShowInExplorerNavigationPane(checked);
    if (auto *folderMan = FolderMan::instance())
        folderMan->navigationPaneHelper().setShowInExplorerNavigationPane(checked);
}

void GeneralSettings::slotRemotePollIntervalChanged(int seconds)
{
    if (_isLoading)
        return;
    ConfigFile().setRemotePollInterval(std::chrono::seconds(seconds));
}

void GeneralSettings::slotToggleAutoUpdateCheck()
{
    ConfigFile().setAutoUpdateCheck(_ui->autoCheckForUpdatesCheckBox->isChecked(), QString());
}

void GeneralSettings::slotShowLegalNotice()
{
    auto *notice = new LegalNotice;
    AskHook::exec(*notice);
    delete notice;
}

void GeneralSettings::slotIgnoreFilesEditor()
{
    if (_ignoreListEditor) {
        tarnWickGui::raiseDialog(_ignoreListEditor);
        return;
    }
    _ignoreListEditor = new IgnoreListEditor(this);
    _ignoreListEditor->setAttribute(Qt::WA_DeleteOnClose, true);
    AskHook::open(*_ignoreListEditor);
}

void GeneralSettings::slotCreateDebugArchive()
{
    QFileDialog dialog(this, tr("Create Debug Archive"), QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
        tr("Zip Archives") + QStringLiteral(" (*.zip)"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (AskHook::exec(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString filename = dialog.selectedFiles().constFirst();
    if (filename.isEmpty() || !writeDebugArchive(filename))
        return;
    QMessageBox box(QMessageBox::Information, tr("Debug Archive Created"),
        tr("Redact information deemed sensitive before sharing! Debug archive created at %1").arg(filename), QMessageBox::Ok, this);
    AskHook::exec(box);
}

void GeneralSettings::updatePollIntervalVisibility()
{
    bool pushFiles = false;
    const auto accounts = AccountManager::instance()->accounts();
    for (const AccountStatePtr &state : accounts) {
        if (!state || !state->account())
            continue;
        if (state->account()->capabilities().availablePushNotifications().testFlag(PushNotificationType::Files)) {
            pushFiles = true;
            break;
        }
    }
    _ui->horizontalLayoutWidget_remotePollInterval->setVisible(!pushFiles);
}

void GeneralSettings::slotStyleChanged()
{
    QString about = Theme::instance()->about();
    Theme::replaceLinkColorStringBackgroundAware(about);
    _ui->infoAndUpdatesLabel->setText(about);
    slotUpdateInfo();
}

QString GeneralSettings::updateChannelToLocalized(const QString &channel) const
{
    if (channel == QLatin1String("stable"))
        return tr("stable");
    if (channel == QLatin1String("beta"))
        return tr("beta");
    if (channel == QLatin1String("daily"))
        return tr("daily");
    if (channel == QLatin1String("enterprise"))
        return tr("enterprise");
    return {};
}

void GeneralSettings::selectChannel(const QString &channel)
{
    const int index = _ui->updateChannel->findData(channel);
    _ui->updateChannel->setCurrentIndex(index < 0 ? 0 : index);
}

void GeneralSettings::loadUpdateChannelsList()
{
    const ConfigFile cfg;
    const QStringList channels = cfg.validUpdateChannels();
    const QString current = cfg.currentUpdateChannel();
    if (_shownUpdateChannels.isEmpty() || channels != _shownUpdateChannels) {
        _shownUpdateChannels = channels;
        const QSignalBlocker blocker(_ui->updateChannel);
        _ui->updateChannel->clear();
        for (const QString &channel : channels) {
            const QString shown = updateChannelToLocalized(channel);
            _ui->updateChannel->addItem(shown.isEmpty() ? channel : shown, channel);
        }
        selectChannel(current);
        if (!_channelConnected) {
            _channelConnected = true;
            connect(_ui->updateChannel, &QComboBox::currentIndexChanged, this, &GeneralSettings::slotUpdateChannelChanged);
        }
    }
    const QString defaultChannel = cfg.defaultUpdateChannel();
    _ui->restoreUpdateChannelButton->setText(tr("Restore to &%1").arg(updateChannelToLocalized(defaultChannel)));
    _ui->restoreUpdateChannelButton->setEnabled(current != defaultChannel);
    if (!_restoreConnected) {
        _restoreConnected = true;
        connect(_ui->restoreUpdateChannelButton, &QPushButton::clicked, this, &GeneralSettings::slotRestoreUpdateChannel);
    }
}

void GeneralSettings::slotUpdateChannelChanged()
{
    // The channel is the item's identifier, never its (translated) text or its position.
    const QString channel = _ui->updateChannel->currentData().toString();
    const ConfigFile cfg;
    const QString previous = cfg.currentUpdateChannel();
    if (channel.isEmpty() || channel == previous)
        return;
    if (channel == cfg.defaultUpdateChannel()) {
        restoreUpdateChannel();
        return;
    }
    _ui->restoreUpdateChannelButton->setEnabled(true);

    auto *box = new QMessageBox(QMessageBox::Warning, tr("Changing update channel?"),
        tr("The channel determines which upgrades will be offered to install:\n"
           "- stable: contains tested versions considered reliable\n")
            + tr("- beta: contains versions with new features that may not be tested thoroughly\n"
                 "- daily: contains versions created daily only for testing and development\n\n"
                 "Downgrading versions is not possible immediately: changing from beta to stable means waiting for the new stable version."),
        QMessageBox::NoButton, this);
    QPushButton *acceptButton = box->addButton(tr("Change update channel"), QMessageBox::AcceptRole);
    box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    connect(box, &QMessageBox::finished, this, [this, channel, box, acceptButton, previous] {
        box->deleteLater();
        if (box->clickedButton() == acceptButton)
            setAndCheckNewUpdateChannel(channel);
        else
            selectChannel(previous);
    });
    AskHook::open(*box);
}

void GeneralSettings::setAndCheckNewUpdateChannel(const QString &channel)
{
    ConfigFile().setUpdateChannel(channel);
    if (auto *updater = qobject_cast<TWUpdater *>(Updater::instance())) {
        updater->setUpdateUrl(Updater::updateUrl());
        updater->checkForUpdate();
    }
}

void GeneralSettings::restoreUpdateChannel()
{
    const QString defaultChannel = ConfigFile().defaultUpdateChannel();
    _ui->restoreUpdateChannelButton->setEnabled(false);
    {
        const QSignalBlocker blocker(_ui->updateChannel);
        selectChannel(defaultChannel);
    }
    setAndCheckNewUpdateChannel(defaultChannel);
}

void GeneralSettings::slotRestoreUpdateChannel()
{
    restoreUpdateChannel();
}

void GeneralSettings::slotUpdateInfo()
{
    Updater *updater = Updater::instance();
    if (ConfigFile().skipUpdateCheck() || !updater) {
        _ui->updatesContainer->hide();
        return;
    }
    _ui->updatesContainer->show();
    if (!_updateButtonsConnected) {
        _updateButtonsConnected = true;
        connect(_ui->updateButton, &QPushButton::clicked, this, &GeneralSettings::slotUpdateCheckNow);
        connect(_ui->autoCheckForUpdatesCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::slotToggleAutoUpdateCheck);
    }
    {
        const QSignalBlocker blocker(_ui->autoCheckForUpdatesCheckBox);
        _ui->autoCheckForUpdatesCheckBox->setChecked(ConfigFile().autoUpdateCheck());
    }

    auto *twUpdater = qobject_cast<TWUpdater *>(updater);
    if (!twUpdater)
        return;
    if (_connectedUpdater != twUpdater) {
        if (_connectedUpdater)
            disconnect(_connectedUpdater, nullptr, this, nullptr);
        disconnect(_ui->restartButton, &QPushButton::clicked, nullptr, nullptr);
        _connectedUpdater = twUpdater;
        connect(twUpdater, &TWUpdater::downloadStateChanged, this, &GeneralSettings::slotUpdateInfo, Qt::UniqueConnection);
        connect(_ui->restartButton, &QPushButton::clicked, twUpdater, &TWUpdater::slotStartInstaller, Qt::UniqueConnection);
    }
    QString status = twUpdater->statusString(TWUpdater::Html);
    Theme::replaceLinkColorStringBackgroundAware(status);
    _ui->updateStateLabel->setOpenExternalLinks(false);
    if (!_linkConnected) {
        _linkConnected = true;
        connect(_ui->updateStateLabel, &QLabel::linkActivated, this, [](const QString &link) { Utility::openBrowser(QUrl(link)); });
    }
    _ui->updateStateLabel->setText(status);

    const int state = twUpdater->downloadState();
    _ui->restartButton->setVisible(state == TWUpdater::DownloadComplete);
    _ui->updateButton->setEnabled(state != TWUpdater::CheckingServer && state != TWUpdater::Downloading
        && state != TWUpdater::DownloadComplete);
}

void GeneralSettings::slotUpdateCheckNow()
{
    auto *updater = qobject_cast<TWUpdater *>(Updater::instance());
    if (!updater || ConfigFile().skipUpdateCheck())
        return;
    _ui->updateButton->setEnabled(false);
    updater->checkForUpdate();
}

} // namespace TWC
