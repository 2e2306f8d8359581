// The account page's actions on its sync folders and their sub-folders.

#include "settings/accountsettings.h"
#include "settings/accountsettings_p.h"

#include "account.h"
#include "accountstate.h"
#include "askhook.h"
#include "capabilities.h"
#include "configfile.h"
#include "filesystem.h"
#include "folders/folder.h"
#include "settings/foldercreationdialog.h"
#include "folders/folderman.h"
#include "guiutility.h"
#include "settings/ignorelisttablewidget.h"
#include "integration/navigationpanehelper.h"
#include "theme.h"
#include "utility.h"
#include "vfs.h"
#include "wizard/folderwizard.h"
#include "wizard/tarnwickwizard.h"

#include <QCursor>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QUuid>
#include <QVBoxLayout>

#include <memory>

namespace TWC {

namespace {
// Separate from lcAccountSettings, which the rest of the page logs to. QtInfoMsg as the threshold
// keeps debug output off by default. In this file it carries the warning about a failed journal
// lookup in createSubfolderMenu.
Q_LOGGING_CATEGORY(lcFolderModelMenu, "quillmere.gui.folder.model", QtInfoMsg)
} // namespace

// Reads the alias from the tree's current row, so the result follows whatever row is current at
// the time of the call. With no current row it returns an empty string, which callers either test
// for or pass on to FolderMan and then check the folder pointer.
QString AccountSettings::selectedFolderAlias() const
{
    const QModelIndex selected = _ui->_folderList->selectionModel()->currentIndex();
    if (!selected.isValid())
        return {};
    return _model->data(selected, FolderStatusModel::AliasRole).toString();
}

// Tells "no row" apart from "row without a folder". The virtual file and availability slots check
// this as well as the folder pointer before they change anything.
bool AccountSettings::isCurrentIndexValid() const
{
    return _ui->_folderList->selectionModel()->currentIndex().isValid();
}

// Builds the menu for a top-level sync folder. Returns null for an invalid index, for another kind
// of row, or when FolderMan has no folder for the row's alias; the caller then shows nothing.
QMenu *AccountSettings::createFolderMenu(const QModelIndex &index)
{
    if (!index.isValid() || _model->rowKind(index) != FolderStatusModel::RootFolderRow)
        return nullptr;
    QTreeView *view = _ui->_folderList;
    // The slots wired up below take no index and read the tree's current row instead. Making the
    // clicked row current first ensures that they act on the folder the menu was built for.
    view->setCurrentIndex(index);
    const QString alias = _model->data(index, FolderStatusModel::AliasRole).toString();
    const bool folderPaused = _model->data(index, FolderStatusModel::PausedRole).toBool();
    const bool folderConnected = _model->data(index, FolderStatusModel::ConnectedRole).toBool();
    Folder *folder = FolderMan::instance()->folder(alias);
    if (!folder)
        return nullptr;

    // The view is the parent, but WA_DeleteOnClose frees the menu as soon as it closes, so menus
    // do not pile up on the view with repeated clicks. Callers must not delete it or hold on to
    // the pointer.
    auto *menu = new QMenu(view);
    menu->setAttribute(Qt::WA_DeleteOnClose);

    connect(menu->addAction(tr("Open folder")), &QAction::triggered, this, &AccountSettings::slotOpenCurrentFolder);
    connect(menu->addAction(tr("Edit Ignored Files")), &QAction::triggered, this, &AccountSettings::slotEditCurrentIgnoredFiles);

    QAction *createFolder = menu->addAction(tr("Create new folder"));
    connect(createFolder, &QAction::triggered, this, &AccountSettings::slotOpenMakeFolderDialog);
    // QFile::exists is true for directories too. If the local folder is gone, for example on an
    // unplugged drive, the entry stays visible but greyed out.
    createFolder->setEnabled(QFile::exists(folder->path()));

    // The action merely expands the row, where the sub-folders are chosen, so it is left out when
    // the row is already open or the folder has no selective sync. Without a connection it shows
    // but is disabled.
    if (!view->isExpanded(index) && folder->supportsSelectiveSync()) {
        QAction *chooseWhat = menu->addAction(tr("Choose what to sync"));
        chooseWhat->setEnabled(folderConnected);
        connect(chooseWhat, &QAction::triggered, this, &AccountSettings::doExpand);
    }

    // A paused folder gets no sync entry at all; it has to be resumed first. For the others the
    // label depends on whether a sync is running, while the slot behind it is the same.
    if (!folderPaused) {
        QAction *sync = menu->addAction(folder->isBusy() ? tr("Restart sync") : tr("Force sync now"));
        sync->setEnabled(folderConnected);
        connect(sync, &QAction::triggered, this, &AccountSettings::slotForceSyncCurrentFolder);
    }

    // The same slot pauses and resumes, since it flips the folder's present state. Passing false
    // means that a running sync is not cut off without asking: the slot first puts the question to
    // the user and calls itself with true on a yes.
    connect(menu->addAction(folderPaused ? tr("Resume sync") : tr("Pause sync")), &QAction::triggered, this,
        [this] { slotEnableCurrentFolder(false); });
    connect(menu->addAction(tr("Remove folder sync connection")), &QAction::triggered, this, &AccountSettings::slotRemoveCurrentFolder);

    const Theme *theme = Theme::instance();
    // Availability applies to the whole folder here, through its root pin state. When the theme
    // enforces virtual files, both keeping everything local and turning the support off are greyed
    // out, while freeing space stays possible.
    if (folder->virtualFilesEnabled()) {
        QMenu *availabilityMenu = menu->addMenu(tr("Availability"));
        QAction *local = availabilityMenu->addAction(Utility::vfsPinActionText());
        local->setEnabled(!theme->enforceVirtualFilesSyncFolder());
        connect(local, &QAction::triggered, this, [this] { slotSetCurrentFolderAvailability(PinState::AlwaysLocal); });
        QAction *online = availabilityMenu->addAction(Utility::vfsFreeSpaceActionText());
        connect(online, &QAction::triggered, this, [this] { slotSetCurrentFolderAvailability(PinState::OnlineOnly); });

        QAction *disable = menu->addAction(tr("Disable virtual file support …"));
        disable->setEnabled(!theme->enforceVirtualFilesSyncFolder());
        connect(disable, &QAction::triggered, this, &AccountSettings::slotDisableVfsCurrentFolder);
    }

    const Vfs::Mode mode = bestAvailableVfsMode();
    // Offered when the theme allows virtual files, the folder does not use them yet and the path
    // can support the best mode found. WindowsCfApi needs nothing more; another mode also needs
    // the experimental options switched on in the configuration. The cheap theme and folder checks
    // come first, so the path is probed just when they pass.
    if (!theme->disableVirtualFilesSyncFolder() && theme->showVirtualFilesOption() && !folder->virtualFilesEnabled()
        && Vfs::checkAvailability(folder->path(), mode)
        && (mode == Vfs::WindowsCfApi || ConfigFile().showExperimentalOptions())) {
        // %1 becomes empty for WindowsCfApi and "(experimental)" otherwise, giving for instance
        // "Enable virtual file support (experimental) …".
        QAction *enable = menu->addAction(tr("Enable virtual file support %1 …").arg(mode == Vfs::WindowsCfApi ? QString() : tr("(experimental)")));
        // A folder that is the root of a Windows drive, such as D:\, still gets the entry, but
        // greyed out.
        enable->setEnabled(!Utility::isPathWindowsDrivePartitionRoot(folder->path()));
        connect(enable, &QAction::triggered, this, &AccountSettings::slotEnableVfsCurrentFolder);
    }
    return menu;
}

// Picks the menu by the kind of row under the pointer. Empty space gives none, and rows that are
// neither sync folder nor sub-folder end up with none because createFolderMenu returns null for
// them.
void AccountSettings::slotCustomContextMenuRequested(const QPoint &point)
{
    QTreeView *view = _ui->_folderList;
    const QModelIndex index = view->indexAt(point);
    if (!index.isValid())
        return;
    if (_model->rowKind(index) == FolderStatusModel::SubFolderRow) {
        slotSubfolderContextMenuRequested(index, point);
        return;
    }
    // popup returns at once and the menu lives on until it closes, which is why createFolderMenu
    // has it delete itself. The sub-folder path runs its menu to the end and owns it instead.
    if (QMenu *menu = createFolderMenu(index))
        menu->popup(view->mapToGlobal(point));
}

// Builds the menu for a row below a sync folder. The menu has no parent and does not delete
// itself, so the caller owns it. Opening, editing ignored files and creating a folder read the
// tree's current row when triggered, while encryption and availability use values captured here.
QMenu *AccountSettings::createSubfolderMenu(const QModelIndex &index)
{
    auto *menu = new QMenu;
    const QString localPath = _model->data(index, FolderStatusModel::LocalPathRole).toString();
    const bool localExists = QFile::exists(localPath);

    QAction *open = menu->addAction(tr("Open folder"));
    connect(open, &QAction::triggered, this, &AccountSettings::slotOpenCurrentLocalSubFolder);
    open->setEnabled(localExists);

    // Points into the model's own data and may be null, so both blocks below test it. It must not
    // be captured by an action.
    FolderStatusModel::SubFolderInfo *info = _model->recordForIndex(index);
    const AccountPtr account = _accountState ? _accountState->account() : AccountPtr();
    // True for rows exactly one level below a sync folder. With "Photos/" directly in the sync
    // folder, its parent is the folder row, which has no parent itself, so this holds; for
    // "Photos/2024/" the grandparent is valid and it does not.
    const bool directChildOfSyncFolder = index.parent().isValid() && !index.parent().parent().isValid();
    // Encryption is offered when the server supports it, neither the folder nor one above it is
    // encrypted already, it is not on external storage and it sits at the top level. A page
    // without an account state has a null account and skips this.
    if (info && account && account->capabilities().clientSideEncryptionAvailable() && !info->_encrypted
        && !_model->hasEncryptedAncestor(index) && !info->_onExternalStorage && directChildOfSyncFolder) {
        // The rows may be listed anew while the menu is open, which frees this one: keep what the action needs.
        QPointer<Folder> folder(info->_syncFolder);
        connect(menu->addAction(tr("Encrypt")), &QAction::triggered, this,
            [this, folder, path = info->_relativePath, fileId = info->_remoteFileId] {
                if (!folder)
                    return;
                // Just the sync folder, path and file id are filled in; the remaining fields keep
                // their defaults and do not reflect the row.
                FolderStatusModel::SubFolderInfo current;
                current._syncFolder = folder;
                current._relativePath = path;
                current._remoteFileId = fileId;
                slotMarkSubfolderEncrypted(&current);
            });
    }

    connect(menu->addAction(tr("Edit Ignored Files")), &QAction::triggered, this, &AccountSettings::slotEditCurrentLocalIgnoredFiles);

    QAction *createFolder = menu->addAction(tr("Create new folder"));
    connect(createFolder, &QAction::triggered, this, &AccountSettings::slotOpenMakeFolderDialog);
    createFolder->setEnabled(localExists);

    if (info && info->_syncFolder && info->_syncFolder->virtualFilesEnabled()) {
        Folder *folder = info->_syncFolder;
        QString path = info->_relativePath;
        // The model's relative path ends in '/', while the journal lookup and the pin state take
        // it without: "Photos/" becomes "Photos".
        path.chop(1);
        SyncJournalFileRecord record;
        // An encrypted folder can be listed under its mangled name. If the journal has a record
        // for that name, the record's own path is used for the pin state; otherwise the path stays
        // as listed. A failed lookup is logged and the menu is still built.
        if (!folder->journalDb().getFileRecordByE2eMangledName(path, &record))
            qCWarning(lcFolderModelMenu) << "Could not get file record by E2E Mangled Name from local DB" << path;
        if (record.isValid())
            path = record.path();

        QMenu *availabilityMenu = menu->addMenu(tr("Availability"));
        // The folder can be removed while the menu is open, so the handlers hold a guarded pointer
        // and do nothing once it has gone null.
        QPointer<Folder> guarded(folder);
        connect(availabilityMenu->addAction(Utility::vfsPinActionText()), &QAction::triggered, this, [this, guarded, path] {
            if (guarded)
                slotSetSubFolderAvailability(guarded, path, PinState::AlwaysLocal);
        });
        connect(availabilityMenu->addAction(Utility::vfsFreeSpaceActionText()), &QAction::triggered, this, [this, guarded, path] {
            if (guarded)
                slotSetSubFolderAvailability(guarded, path, PinState::OnlineOnly);
        });
    }
    return menu;
}

// Runs the menu at the mouse cursor, so the point passed in is not used. The unique_ptr frees the
// menu and its actions after exec returns.
void AccountSettings::slotSubfolderContextMenuRequested(const QModelIndex &idx, const QPoint &)
{
    std::unique_ptr<QMenu> menu(createSubfolderMenu(idx));
    MenuHook::exec(*menu, QCursor::pos());
}

void AccountSettings::slotOpenCurrentFolder()
{
    const QString alias = selectedFolderAlias();
    if (!alias.isEmpty())
        emit openFolderAlias(alias);
}

// The kind is checked again because the current row may have changed since the menu was built; a
// row that is not a sub-folder is ignored.
void AccountSettings::slotOpenCurrentLocalSubFolder()
{
    const QModelIndex selected = _ui->_folderList->selectionModel()->currentIndex();
    if (!selected.isValid() || _model->rowKind(selected) != FolderStatusModel::SubFolderRow)
        return;
    Utility::openLocalPath(_model->data(selected, FolderStatusModel::LocalPathRole).toString());
}

void AccountSettings::slotEditCurrentIgnoredFiles()
{
    Folder *folder = FolderMan::instance()->folder(selectedFolderAlias());
    if (!folder)
        return;
    openIgnoredFilesDialog(folder->path());
}

void AccountSettings::slotEditCurrentLocalIgnoredFiles()
{
    const QModelIndex selected = _ui->_folderList->selectionModel()->currentIndex();
    if (!selected.isValid() || _model->rowKind(selected) != FolderStatusModel::SubFolderRow)
        return;
    openIgnoredFilesDialog(_model->data(selected, FolderStatusModel::LocalPathRole).toString());
}

// Edits the ignore list that belongs to one folder. The path is joined to the file name without a
// separator, so it must end in '/': "/home/me/Docs/" gives "/home/me/Docs/.sync-exclude.lst".
void AccountSettings::openIgnoredFilesDialog(const QString &absFolderPath)
{
    const QString ignoreFile = absFolderPath + QStringLiteral(".sync-exclude.lst");
    auto *dialog = new QDialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("ignoredFilesDialog"));
    auto *layout = new QVBoxLayout(dialog);
    auto *ignoreListWidget = new IgnoreListTableWidget(this);
    ignoreListWidget->readPatternFile(ignoreFile, false);
    layout->addWidget(ignoreListWidget);

    auto *buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    layout->addWidget(buttonBox);
    // Handles both buttons: OK writes the patterns before the dialog closes, Cancel closes without
    // writing. The captures are copies because this function has returned by the time a button is
    // clicked.
    connect(buttonBox, &QDialogButtonBox::clicked, dialog, [=](QAbstractButton *button) {
        if (buttonBox->buttonRole(button) == QDialogButtonBox::AcceptRole)
            ignoreListWidget->slotWriteIgnoreFile(ignoreFile);
        dialog->close();
    });
    connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    AskHook::open(*dialog);
}

void AccountSettings::slotOpenMakeFolderDialog()
{
    const QModelIndex selected = _ui->_folderList->selectionModel()->currentIndex();
    if (!selected.isValid()) {
        qCWarning(lcAccountSettings) << "Selection model current folder index is not valid.";
        return;
    }
    const FolderStatusModel::RowKind kind = _model->rowKind(selected);
    if (kind != FolderStatusModel::RootFolderRow && kind != FolderStatusModel::SubFolderRow)
        return;

    // A sync folder's path comes from FolderMan, a sub-folder's from the model. If the alias no
    // longer has a folder, the name stays empty and the check below ends the call.
    QString fileName;
    if (kind == FolderStatusModel::RootFolderRow) {
        if (Folder *folder = FolderMan::instance()->folder(_model->data(selected, FolderStatusModel::AliasRole).toString()))
            fileName = folder->path();
    } else {
        fileName = _model->data(selected, FolderStatusModel::LocalPathRole).toString();
    }
    // The dialog gets the parent directory without its trailing slash. A bare "/" becomes empty
    // here and is turned away like a missing path.
    if (fileName.endsWith(QLatin1Char('/')))
        fileName.chop(1);
    if (fileName.isEmpty())
        return;
    auto *dialog = new FolderCreationDialog(fileName, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    AskHook::open(*dialog);
}

// Syncing is switched off for as long as the wizard is open. Both outcomes are connected so that
// the accepted and the rejected handler can switch it on again; a new way out of the wizard has to
// do the same.
void AccountSettings::slotAddFolder()
{
    FolderMan *folderMan = FolderMan::instance();
    folderMan->setSyncEnabled(false);
    auto *wizard = new FolderWizard(_accountState ? _accountState->account() : AccountPtr(), this);
    wizard->setAttribute(Qt::WA_DeleteOnClose);
    connect(wizard, &QDialog::accepted, this, &AccountSettings::slotFolderWizardAccepted, Qt::SingleShotConnection);
    connect(wizard, &QDialog::rejected, this, &AccountSettings::slotFolderWizardRejected, Qt::SingleShotConnection);
    AskHook::open(*wizard);
}

// Turns the wizard's answers into a folder definition, prepares the local directory, then adds the
// folder and its selective sync lists. It finds the wizard through sender(), so it works just as a
// slot of the wizard's signal, not when called directly.
void AccountSettings::slotFolderWizardAccepted()
{
    auto *folderWizard = qobject_cast<FolderWizard *>(sender());
    FolderMan *folderMan = FolderMan::instance();
    if (!folderWizard)
        return;
    qCInfo(lcAccountSettings) << "Folder wizard completed";

    FolderDefinition definition;
    definition.localPath = FolderDefinition::prepareLocalPath(folderWizard->field(QStringLiteral("sourceFolder")).toString());
    definition.targetPath = FolderDefinition::prepareTargetPath(folderWizard->property("targetPath").toString());
    const bool useVirtualFiles = folderWizard->property("useVirtualFiles").toBool();
    // Without the user's consent the definition keeps its default mode.
    if (useVirtualFiles)
        definition.virtualFilesMode = bestAvailableVfsMode();

    {
        QDir dir(definition.localPath);
        if (!dir.exists()) {
            qCInfo(lcAccountSettings) << "Creating folder" << definition.localPath;
            // mkpath(".") creates the directory itself together with any parents that do not exist
            // yet.
            if (!dir.mkpath(QStringLiteral("."))) {
                QMessageBox box(QMessageBox::Warning, tr("Folder creation failed"),
                    tr("<p>Could not create local folder <i>%1</i>.</p>").arg(Utility::escape(QDir::toNativeSeparators(definition.localPath))),
                    QMessageBox::Ok, this);
                AskHook::exec(box);
                // Syncing was switched off for the wizard; it must not stay off.
                folderMan->setSyncEnabled(true);
                return;
            }
        }
        // Runs for existing directories as well as for one just created, so a folder the user
        // picked also gets the minimum permissions and the favourites link.
        FileSystem::setFolderMinimumPermissions(definition.localPath);
        Utility::setupFavLink(definition.localPath);
    }

    definition.ignoreHiddenFiles = folderMan->ignoreHiddenFiles();
    // A fresh id is made for each folder, so entries in the Explorer navigation pane do not clash.
    // With the pane switched off the id keeps its default.
    if (folderMan->navigationPaneHelper().showInExplorerNavigationPane())
        definition.navigationPaneClsid = QUuid::createUuid();

    const QStringList selectiveSyncBlackList = folderWizard->property("selectiveSyncBlackList").toStringList();

    // Switched back on before the folder is added, so the early return after a failed addFolder
    // does not leave syncing off.
    folderMan->setSyncEnabled(true);
    Folder *folder = folderMan->addFolder(_accountState, definition);
    if (!folder)
        return;
    // Both tests are needed: the user may want virtual files while the best mode available is
    // still Off. Pinning the root as online only lets new files arrive as placeholders instead of
    // full downloads.
    if (definition.virtualFilesMode != Vfs::Off && useVirtualFiles)
        folder->setRootPinState(PinState::OnlineOnly);
    // Both lists go into the journal before the folders are scheduled, so that the run asked for
    // below finds the user's choice. The "/" on the white list covers the whole tree, and the
    // black list takes out what was unticked.
    folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, selectiveSyncBlackList);
    folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, QStringList() << QStringLiteral("/"));
    folderMan->scheduleAllFolders();
    emit folderChanged();
}

void AccountSettings::slotFolderWizardRejected()
{
    qCInfo(lcAccountSettings) << "Folder wizard cancelled";
    FolderMan::instance()->setSyncEnabled(true);
}

// Asks first and removes in the box's finished handler, so this function returns before the answer
// is known. The guarded pointer covers a folder that disappears while the question is open.
void AccountSettings::slotRemoveCurrentFolder()
{
    Folder *folder = FolderMan::instance()->folder(selectedFolderAlias());
    const QModelIndex selected = _ui->_folderList->selectionModel()->currentIndex();
    if (!selected.isValid() || !folder)
        return;
    qCInfo(lcAccountSettings) << "Remove Folder alias " << folder->alias();

    auto *messageBox = new QMessageBox(QMessageBox::Question, tr("Confirm Folder Sync Connection Removal"),
        tr("<p>Do you really want to stop syncing the folder <i>%1</i>?</p>"
           "<p><b>Note:</b> This will <b>not</b> delete any files.</p>")
            .arg(Utility::escape(folder->shortLocalPathForDisplay())),
        QMessageBox::NoButton, this);
    messageBox->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *yesButton = messageBox->addButton(tr("Remove Folder Sync Connection"), QMessageBox::YesRole);
    messageBox->addButton(tr("Cancel"), QMessageBox::NoRole);
    // The model's row goes with the reset that folderChanged brings.
    connect(messageBox, &QMessageBox::finished, this, [messageBox, yesButton, folder = QPointer<Folder>(folder), this] {
        if (messageBox->clickedButton() != yesButton || !folder)
            return;
        FolderMan::instance()->removeFolder(folder);
        emit folderChanged();
    }, Qt::SingleShotConnection);
    AskHook::open(*messageBox);
}

// Flips the folder between paused and running. With terminate false, a sync in progress leads to a
// question and nothing changes yet; a yes calls this again with true, which stops the sync and
// then pauses. Resuming a paused folder never asks.
void AccountSettings::slotEnableCurrentFolder(bool terminate)
{
    const QString alias = selectedFolderAlias();
    if (alias.isEmpty())
        return;
    qCInfo(lcAccountSettings) << "Application: enable folder with alias " << alias;
    Folder *folder = FolderMan::instance()->folder(alias);
    if (!folder)
        return;

    const bool currentlyPaused = folder->syncPaused();
    if (folder->isBusy() && !currentlyPaused && !terminate) {
        auto *msgbox = new QMessageBox(QMessageBox::Question, tr("Sync Running"),
            tr("The syncing operation is running.<br/>Do you want to terminate it?"), QMessageBox::Yes | QMessageBox::No, this);
        msgbox->setAttribute(Qt::WA_DeleteOnClose);
        msgbox->setDefaultButton(QMessageBox::Yes);
        connect(msgbox, &QMessageBox::accepted, this, [this] { slotEnableCurrentFolder(true); }, Qt::SingleShotConnection);
        AskHook::open(*msgbox);
        return;
    }

    if (folder->isBusy() && terminate)
        folder->slotTerminateSync();
    folder->setSyncPaused(!currentlyPaused);
    // Refreshes the folder's row at once, so the list does not show the old state until the next
    // sync event.
    _model->slotUpdateFolderState(folder);
}

void AccountSettings::slotForceSyncCurrentFolder()
{
    FolderMan *folderMan = FolderMan::instance();
    if (Folder *folder = folderMan->folder(selectedFolderAlias()))
        folderMan->forceSyncForFolder(folder);
}

void AccountSettings::slotScheduleCurrentFolder()
{
    FolderMan *folderMan = FolderMan::instance();
    if (Folder *folder = folderMan->folder(selectedFolderAlias()))
        folderMan->scheduleFolder(folder);
}

// Stronger than a plain schedule: it forgets earlier errors, so that files held back by them are
// tried again, and has the next sync look through the remote tree afresh. Both must happen before
// the folder is scheduled, or that run could miss them.
void AccountSettings::slotScheduleCurrentFolderForceRemoteDiscovery()
{
    FolderMan *folderMan = FolderMan::instance();
    if (Folder *folder = folderMan->folder(selectedFolderAlias())) {
        folder->slotWipeErrorBlacklist();
        folder->journalDb().forceRemoteDiscoveryNextSync();
        folderMan->scheduleFolder(folder);
    }
}

// Runs switchVfs now if the folder is idle, otherwise after the current sync has finished, so the
// mode never changes under a running sync. The caller's callback holds the same shared connection
// and must disconnect it on its first run, or each later syncFinished would repeat the switch.
void AccountSettings::switchVfsWhenIdle(Folder *folder, const std::function<void()> &switchVfs,
    const std::shared_ptr<QMetaObject::Connection> &connection)
{
    if (folder->isBusy()) {
        *connection = connect(folder, &Folder::syncFinished, this, switchVfs);
        // The connection is made and the pending flag set before the sync is told to stop, so a
        // syncFinished sent straight from slotTerminateSync is not lost.
        folder->setVfsSwitchPending(true);
        folder->slotTerminateSync();
        _ui->_folderList->doItemsLayout();
    } else {
        switchVfs();
    }
}

// Turns virtual files on after the user agrees. Folders that were excluded by selective sync
// become visible again as online-only placeholders, so nothing the user had left out is
// downloaded.
void AccountSettings::slotEnableVfsCurrentFolder()
{
    QPointer<Folder> folder = FolderMan::instance()->folder(selectedFolderAlias());
    if (!isCurrentIndexValid() || !folder)
        return;

    TarnwickWizard::askExperimentalVirtualFilesFeature(this, [folder, this](bool enable) {
        if (!enable || !folder)
            return;
        FolderMan::instance()->navigationPaneHelper().scheduleUpdateCloudStorageRegistry();

        // The callback has to disconnect a connection that does not exist until after the callback
        // is made, so the two share this holder. It stays empty if the folder was idle, which is
        // why the callback tests it first.
        auto connection = std::make_shared<QMetaObject::Connection>();
        auto switchVfsOn = [folder, connection, this] {
            if (*connection)
                QObject::disconnect(*connection);
            if (!folder)
                return;
            qCInfo(lcAccountSettings) << "Enabling vfs support for folder" << folder->path();
            bool ok = false;
            // The old list must be read before the next line empties it, as its entries are needed
            // for the pin states below.
            const QStringList oldBlacklist = folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
            folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {});
            folder->setVirtualFilesEnabled(true);
            folder->setVfsSwitchPending(false);
            folder->setRootPinState(PinState::Unspecified);
            for (const QString &entry : oldBlacklist) {
                // For an old entry "Photos/", the path is queued for remote discovery so the sync
                // finds it again, and "Photos" is then pinned online only. This follows the mode
                // switch because the pins go through the folder's vfs object.
                folder->journalDb().schedulePathForRemoteDiscovery(entry);
                // Pin states are kept under paths without the list's trailing '/', else they would not
                // reach the files inside.
                if (!folder->vfs().setPinState(FolderStatusModel::withoutTrailingSlash(entry), PinState::OnlineOnly))
                    qCWarning(lcAccountSettings) << "Could not set pin state of" << entry << "to online only";
            }
            folder->slotNextSyncFullLocalDiscovery();
            FolderMan::instance()->scheduleFolder(folder);
            _ui->_folderList->doItemsLayout();
            // The black list is empty now, so the notice about selective sync no longer applies.
            _ui->selectiveSyncStatus->setVisible(false);
        };
        switchVfsWhenIdle(folder, switchVfsOn, connection);
    });
}

// The reverse of slotEnableVfsCurrentFolder, using the same wait for an idle folder. The question
// has no parent and frees itself in its finished handler, whichever way it is answered.
void AccountSettings::slotDisableVfsCurrentFolder()
{
    QPointer<Folder> folder = FolderMan::instance()->folder(selectedFolderAlias());
    if (!isCurrentIndexValid() || !folder)
        return;

    auto *msgBox = new QMessageBox(QMessageBox::Question, tr("Disable virtual file support?"),
        tr("This action will disable virtual file support. As a consequence contents of folders that "
           "are currently marked as \"available online only\" will be downloaded."
           "\n\n"
           "The only advantage of disabling virtual file support is that the selective sync feature "
           "will become available again."
           "\n\n"
           "This action will abort any currently running synchronization."));
    QPushButton *acceptButton = msgBox->addButton(tr("Disable support"), QMessageBox::AcceptRole);
    msgBox->addButton(tr("Cancel"), QMessageBox::RejectRole);
    connect(msgBox, &QMessageBox::finished, msgBox, [this, msgBox, folder, acceptButton] {
        msgBox->deleteLater();
        if (msgBox->clickedButton() != acceptButton || !folder)
            return;
        FolderMan::instance()->navigationPaneHelper().scheduleUpdateCloudStorageRegistry();

        auto connection = std::make_shared<QMetaObject::Connection>();
        auto switchVfsOff = [folder, connection, this] {
            if (*connection)
                QObject::disconnect(*connection);
            if (!folder)
                return;
            qCInfo(lcAccountSettings) << "Disabling vfs support for folder" << folder->path();
            folder->setVirtualFilesEnabled(false);
            folder->setVfsSwitchPending(false);
            // The root is pinned as always local and the black list emptied, so no part of the
            // tree stays excluded and the next sync fetches what existed just as placeholders. The
            // user can narrow this down again with selective sync.
            folder->setRootPinState(PinState::AlwaysLocal);
            folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {});
            folder->slotNextSyncFullLocalDiscovery();
            FolderMan::instance()->scheduleFolder(folder);
            _ui->_folderList->doItemsLayout();
        };
        switchVfsWhenIdle(folder, switchVfsOff, connection);
    }, Qt::SingleShotConnection);
    AskHook::open(*msgBox);
}

// Sets the pin state on the root of the current folder. A state other than the two expected ones
// is logged and not turned away, so callers must pass OnlineOnly or AlwaysLocal.
void AccountSettings::slotSetCurrentFolderAvailability(PinState state)
{
    if (!(state == PinState::OnlineOnly || state == PinState::AlwaysLocal))
        qCCritical(lcAccountSettings, "ASSERT: \"%s\" in file %s, line %d",
            "state == PinState::OnlineOnly || state == PinState::AlwaysLocal", __FILE__, __LINE__);
    Folder *folder = FolderMan::instance()->folder(selectedFolderAlias());
    if (!isCurrentIndexValid() || !folder)
        return;
    folder->setRootPinState(state);
    folder->scheduleThisFolderSoon();
}

// Expects the path relative to the sync folder and without a trailing slash, as
// createSubfolderMenu prepares it. If the pin state cannot be set, that is logged and the path is
// still queued for discovery.
void AccountSettings::slotSetSubFolderAvailability(Folder *folder, const QString &path, PinState state)
{
    if (!folder)
        return;
    if (!folder->vfs().setPinState(path, state))
        qCWarning(lcAccountSettings) << "Could not set pin state of" << path << "to" << state;
    folder->schedulePathForLocalDiscovery(path);
    folder->scheduleThisFolderSoon();
}

// Stores the new black list, clears the list of encrypted folders waiting to leave it, and queues
// those folders for remote discovery before scheduling. Without that queueing, the sync could take
// the server side as unchanged and leave them out.
void AccountSettings::updateBlackListAndScheduleFolderSync(const QStringList &blackList, Folder *folder,
    const QStringList &foldersToRemoveFromBlacklist) const
{
    folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList);
    folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist, {});
    for (const QString &pathToRemoteDiscover : foldersToRemoveFromBlacklist)
        folder->journalDb().schedulePathForRemoteDiscovery(pathToRemoteDiscover);
    FolderMan::instance()->scheduleFolder(folder);
}

// Applies a new black list once the running sync has ended. While one request is waiting for a
// folder, a second one for the same alias is dropped with a warning, so the first list wins.
void AccountSettings::folderTerminateSyncAndUpdateBlackList(const QStringList &blackList, Folder *folder,
    const QStringList &foldersToRemoveFromBlacklist)
{
    const QString alias = folder->alias();
    if (_folderConnections.contains(alias)) {
        qCWarning(lcAccountSettings) << "Folder " << alias << "is already terminating the sync.";
        return;
    }
    const QPointer<Folder> guarded(folder);
    // The entry in _folderConnections marks the folder as waiting. Taking it out and disconnecting
    // makes this run once and lets a later request through; the connection is in place before
    // slotTerminateSync, so the signal cannot be missed.
    _folderConnections.insert(alias, connect(folder, &Folder::syncFinished, this, [this, alias, blackList, guarded, foldersToRemoveFromBlacklist] {
        const auto connection = _folderConnections.take(alias);
        disconnect(connection);
        if (guarded)
            updateBlackListAndScheduleFolderSync(blackList, guarded, foldersToRemoveFromBlacklist);
    }));
    folder->slotTerminateSync();
}

} // namespace TWC
