// The account page's end-to-end encryption: the message bar, set-up, mnemonic, forgetting,
// certificate migration, encrypting a sub-folder and re-including encrypted folders.

#include "settings/accountsettings.h"
#include "settings/accountsettings_p.h"

#include "account.h"
#include "accountstate.h"
#include "askhook.h"
#include "capabilities.h"
#include "clientsideencryption.h"
#include "encryptfolderjob.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "systray.h"
#include "theme.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace TWC {

namespace {

// Each action put on the encryption bar carries its id under this dynamic property. The add and
// remove methods find an action by this id and not by its title, which is translated.
const char idProperty[] = "id";

// The mnemonic dialog's form.
struct MnemonicForm
{
    // All three stay null until setupUi has run. The dialog owns the widgets, so the pointers are
    // good only as long as that dialog lives.
    QLabel *label = nullptr;
    QLineEdit *lineEdit = nullptr;
    QDialogButtonBox *buttonBox = nullptr;

    // Builds the form into an empty dialog and must run before the fields are used. The texts
    // "Label" and "Dialog" are only fillers that displayMnemonic replaces. Every widget gets the
    // dialog as parent, so nothing here needs deleting.
    void setupUi(QDialog *dialog)
    {
        dialog->setObjectName(QStringLiteral("Dialog"));
        dialog->resize(588, 131);
        dialog->setModal(false);
        dialog->setSizeGripEnabled(false);
        auto *layout = new QVBoxLayout(dialog);
        layout->setSpacing(7);
        // Keeps the dialog from being made smaller than its content needs, while it can still
        // grow; the expanding spacer below takes up the extra height.
        layout->setSizeConstraint(QLayout::SetMinimumSize);
        label = new QLabel(QStringLiteral("Label"), dialog);
        label->setObjectName(QStringLiteral("label"));
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        layout->addWidget(label);
        layout->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding));
        lineEdit = new QLineEdit(dialog);
        lineEdit->setObjectName(QStringLiteral("lineEdit"));
        layout->addWidget(lineEdit);
        buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok, Qt::Horizontal, dialog);
        buttonBox->setObjectName(QStringLiteral("buttonBox"));
        layout->addWidget(buttonBox);
        QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
        QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
        dialog->setWindowTitle(QStringLiteral("Dialog"));
    }
};

// The bar's icons, made once per palette: drawing them anew for every page is most of its opening.
QIcon barIcon(const QString &name)
{
    // Shared by all pages and never emptied, so icons of an earlier palette stay cached. There is
    // no lock around it: call this from the GUI thread only, as painting icons requires anyway.
    static QHash<QPair<QString, QRgb>, QIcon> icons;
    const QPalette palette = QGuiApplication::palette();
    // The key joins the name with two palette colours folded into one number. Both rgb() values
    // have full alpha, so XOR clears that byte: white on white gives 0x00000000, a base of #1e1e1e
    // with white highlighted text gives 0x00e1e1e1. A bar that already shows an icon keeps it
    // until setIcon is called again.
    const auto key = qMakePair(name, palette.color(QPalette::Base).rgb() ^ palette.color(QPalette::HighlightedText).rgb());
    auto it = icons.find(key);
    if (it == icons.end())
        it = icons.insert(key, Theme::createColorAwareIcon(name, palette));
    return *it;
}

} // namespace

// Offers an action at most once per id. If the bar already has the id, that action comes back
// unchanged: the new title is ignored and its old connections are still there. Callers must
// therefore connect with Qt::UniqueConnection or drop their former handler first.
QAction *AccountSettings::addActionToEncryptionMessage(const QString &actionTitle, const QString &actionId)
{
    for (QAction *action : _ui->encryptionMessage->actions()) {
        if (action->property(idProperty) == QVariant(actionId))
            return action;
    }
    auto *action = new QAction(actionTitle, this);
    if (!actionId.isEmpty())
        action->setProperty(idProperty, actionId);
    _ui->encryptionMessage->addAction(action);
    return action;
}

// Takes off the first action with this id; an id that is not on the bar is simply ignored, so
// callers need not check beforehand.
void AccountSettings::removeActionFromEncryptionMessage(const QString &actionId)
{
    for (QAction *action : _ui->encryptionMessage->actions()) {
        if (action->property(idProperty).toString() == actionId) {
            // Leaves the bar at once, so a following addActionToEncryptionMessage with the same id
            // makes a new action and does not return the one waiting for deletion.
            _ui->encryptionMessage->removeAction(action);
            action->deleteLater();
            return;
        }
    }
}

void AccountSettings::removeAllEncryptionMessageActions()
{
    for (QAction *action : _ui->encryptionMessage->actions()) {
        _ui->encryptionMessage->removeAction(action);
        // Deletion has to wait for the event loop: runMigrateCertificate gets here from the
        // triggered signal of one of these very actions.
        action->deleteLater();
    }
}

// Puts the bar into its "not set up yet" state and leaves it hidden. Showing it is a separate
// step, since checkClientSideEncryptionState does so only if the server offers encryption.
void AccountSettings::initializeE2eEncryptionSettingsMessage()
{
    MessageBar *bar = _ui->encryptionMessage;
    bar->setMessageType(MessageBar::Information);
    bar->setText(tr("This account supports end-to-end encryption, but it needs to be set up first."));
    bar->setIcon(barIcon(QStringLiteral(":/client/theme/black/state-info.svg")));
    bar->hide();
    QAction *setup = addActionToEncryptionMessage(tr("Set up encryption"), QStringLiteral("setup_encryption"));
    // The action may be an existing one returned by id, so the unique connection keeps one click
    // from starting the set-up twice.
    connect(setup, &QAction::triggered, this, &AccountSettings::slotE2eEncryptionGenerateKeys, Qt::UniqueConnection);
}

// Brings the page in line with the account's encryption state. Already initialized: the bar goes
// straight to its ready state. Otherwise it gets the set-up offer, and a set-up without key
// generation is started, unless the window has already started one.
void AccountSettings::setupE2eEncryption()
{
    const AccountPtr account = _accountState->account();
    ClientSideEncryption *e2e = account->e2e();
    // Connected ahead of any set-up started below, because a signal emitted before the connection
    // exists would be lost.
    connect(e2e, &ClientSideEncryption::initializationFinished, this,
        &AccountSettings::slotPossiblyUnblacklistE2EeFoldersAndRestartSync, Qt::UniqueConnection);

    if (e2e->isInitialized()) {
        slotE2eEncryptionMnemonicReady();
        return;
    }
    initializeE2eEncryptionSettingsMessage();
    // After a set-up begun from the bar this slot runs as well, but
    // slotE2eEncryptionInitializationFinished is connected later, runs after it and, on success,
    // replaces the text with the ready message.
    connect(e2e, &ClientSideEncryption::initializationFinished, this, &AccountSettings::showE2eSetUpOnOtherDevice);
    if (!_e2eStartedByWindow) {
        beginE2eSetUp(account, this);
        return;
    }
    // The window's run may have ended before this page was built.
    _e2eStartedByWindow = false;
    // If the run is over, its finished signal came before the connection above, so the slot is
    // called by hand. If it is still going, the connection will deliver the result.
    if (!e2e->isInitializing())
        showE2eSetUpOnOtherDevice();
}

void AccountSettings::showE2eSetUpOnOtherDevice()
{
    // A public key without a finished set-up here is taken as the mark of another device's set-up.
    // With no key the bar keeps the general text from initializeE2eEncryptionSettingsMessage.
    if (!_accountState->account()->e2e()->getPublicKey().isNull())
        _ui->encryptionMessage->setText(tr("End-to-end encryption has been initialized on this account with another device."
                                           "<br>"
                                           "Enter the unique mnemonic to have the encrypted folders synchronize on this device as well."));
}

void AccountSettings::beginE2eSetUp(const AccountPtr &account, QWidget *settingsDialog)
{
    // A set-up nobody asked for must not create keys. Within this code,
    // slotE2eEncryptionGenerateKeys alone gives the permission, so it is withdrawn here before
    // each automatic run, even if no run follows.
    account->setE2eEncryptionKeysGenerationAllowed(false);
    // Without the server's offer a set-up only reports that it did nothing, and every folder list of
    // the account would list its folders anew on that report.
    if (account->capabilities().clientSideEncryptionAvailable())
        account->e2e()->initialize(settingsDialog);
}

// Static because no page need exist yet. The result tells only whether the account was connected:
// it is true as well when encryption was already initialized or the server does not offer it, and
// no set-up was started.
bool AccountSettings::startE2eEncryption(AccountState *accountState, QWidget *settingsDialog)
{
    if (!accountState || !accountState->isConnected() || !accountState->account())
        return false;
    const AccountPtr account = accountState->account();
    ClientSideEncryption *e2e = account->e2e();
    if (Systray *tray = Systray::instance(); e2e && tray) {
        // The tray is connected before the set-up starts, so that it hears of a token search made
        // during this run. Unique connections allow repeated calls for the same account.
        connect(e2e, &ClientSideEncryption::startingDiscoveryEncryptionUsbToken, tray, &Systray::createEncryptionTokenDiscoveryDialog, Qt::UniqueConnection);
        connect(e2e, &ClientSideEncryption::finishedDiscoveryEncryptionUsbToken, tray, &Systray::destroyEncryptionTokenDiscoveryDialog, Qt::UniqueConnection);
    }
    if (!e2e->isInitialized())
        beginE2eSetUp(account, settingsDialog);
    return true;
}

// Starts a set-up the user chose, with key generation and the question for the mnemonic both
// allowed. The result arrives by signal in slotE2eEncryptionInitializationFinished, so callers
// must not expect encryption to be ready on return.
void AccountSettings::slotE2eEncryptionGenerateKeys()
{
    const AccountPtr account = _accountState->account();
    ClientSideEncryption *e2e = account->e2e();
    // Made before initialize() so that an early finish is not missed, and unique so that a second
    // click during a run does not handle its end twice.
    connect(e2e, &ClientSideEncryption::initializationFinished, this,
        &AccountSettings::slotE2eEncryptionInitializationFinished, Qt::UniqueConnection);
    account->setE2eEncryptionKeysGenerationAllowed(true);
    account->setAskUserForMnemonic(true);
    e2e->initialize(this);
}

void AccountSettings::slotE2eEncryptionInitializationFinished(bool isNewMnemonicGenerated)
{
    const AccountPtr account = _accountState->account();
    ClientSideEncryption *e2e = account->e2e();
    // The handler serves one chosen run. Left connected, it would also react to later automatic
    // set-ups and could sync the folders again.
    disconnect(e2e, &ClientSideEncryption::initializationFinished, this, &AccountSettings::slotE2eEncryptionInitializationFinished);
    // If the set-up failed or was given up, the bar is left as it is.
    if (e2e->isInitialized()) {
        removeActionFromEncryptionMessage(QStringLiteral("setup_encryption"));
        slotE2eEncryptionMnemonicReady();
        // A newly made mnemonic is shown at once, as the user needs it for other devices. In other
        // cases it can be reached through the "Display mnemonic" action.
        if (isNewMnemonicGenerated)
            displayMnemonic(e2e->getMnemonic());
        emit account->wantsFoldersSynced();
    }
    // Reached on success and on failure alike, so a later automatic set-up does not inherit the
    // permission to ask the user.
    account->setAskUserForMnemonic(false);
}

// Moves the bar to its ready state. It can run repeatedly, since actions are found again by their
// id and their handlers replaced. It shows the bar itself, without asking for the server's
// capability.
void AccountSettings::slotE2eEncryptionMnemonicReady()
{
    const AccountPtr account = _accountState->account();
    ClientSideEncryption *e2e = account->e2e();

    QAction *forget = addActionToEncryptionMessage(tr("Forget encryption setup"), QStringLiteral("forget_encryption"));
    // One handler per action, however often the action is offered again.
    forget->disconnect(this);
    // Qt::UniqueConnection does not work with lambdas, which is why the old handler is dropped
    // first instead.
    connect(forget, &QAction::triggered, this, [this] { forgetEncryptionOnDeviceForAccount(_accountState->account()); });

    if (e2e->userCertificateNeedsMigration())
        slotE2eEncryptionCertificateNeedMigration();

    if (!e2e->getMnemonic().isEmpty()) {
        QAction *display = addActionToEncryptionMessage(tr("Display mnemonic"), QStringLiteral("display_mnemonic"));
        display->disconnect(this);
        // The mnemonic is read at the click and not captured here, so the dialog shows the current
        // one and the handler holds no copy.
        connect(display, &QAction::triggered, this, [this] { displayMnemonic(_accountState->account()->e2e()->getMnemonic()); });
    }

    MessageBar *bar = _ui->encryptionMessage;
    bar->setMessageType(MessageBar::Positive);
    bar->setText(tr("Encryption is set-up. Remember to <b>Encrypt</b> a folder to end-to-end encrypt any new files added to it."));
    bar->setIcon(barIcon(QStringLiteral(":/client/theme/lock.svg")));
    bar->show();
}

void AccountSettings::slotE2eEncryptionCertificateNeedMigration()
{
    QAction *migrate = addActionToEncryptionMessage(tr("Migrate certificate to a new one"), QStringLiteral("migrate_certificate"));
    // One handler per action, however often the action is offered again.
    migrate->disconnect(this);
    connect(migrate, &QAction::triggered, this, [this] { runMigrateCertificate(_accountState->account()->e2e()); });
}

// The order matters: the old actions go first, then the certificate is migrated, then a full
// set-up runs. When that succeeds, slotE2eEncryptionMnemonicReady fills the bar again.
void AccountSettings::runMigrateCertificate(ClientSideEncryption *e2e)
{
    removeAllEncryptionMessageActions();
    e2e->migrateCertificate();
    slotE2eEncryptionGenerateKeys();
}

void AccountSettings::migrateCertificateForAccount(const AccountPtr &account)
{
    if (account)
        runMigrateCertificate(account->e2e());
}

void AccountSettings::displayMnemonic(const QString &mnemonic)
{
    QDialog widget;
    MnemonicForm ui;
    ui.setupUi(&widget);
    widget.setWindowTitle(tr("End-to-end encryption mnemonic"));
    ui.label->setText(tr("To protect your Cryptographic Identity, we encrypt it with a mnemonic of 12 dictionary words. "
                         "Please note it down and keep it safe. "
                         "You will need it to set-up the synchronization of encrypted folders on your other devices."));
    QFont monoFont(QStringLiteral("Monospace"));
    // If the system has no family named "Monospace", the hint makes Qt look for another
    // fixed-pitch font.
    monoFont.setStyleHint(QFont::TypeWriter);
    ui.lineEdit->setFont(monoFont);
    ui.lineEdit->setText(mnemonic);
    ui.lineEdit->setReadOnly(true);
    ui.lineEdit->setStyleSheet(QStringLiteral("QLineEdit{ color: black; background: lightgrey; border-style: inset;}"));
    ui.lineEdit->selectAll();
    ui.lineEdit->setAlignment(Qt::AlignCenter);

    const QFont font(QString(), 0);
    const QFontMetrics fm(font);
    ui.lineEdit->setFixedWidth(fm.horizontalAdvance(mnemonic));
    // Comes after the fixed width is set, so that the size hint takes the line's width into
    // account and replaces the form's initial 588 by 131.
    widget.resize(widget.sizeHint());
    AskHook::exec(widget);
}

void AccountSettings::forgetEncryptionOnDeviceForAccount(const AccountPtr &account) const
{
    if (!account)
        return;
    QMessageBox dialog;
    dialog.setWindowTitle(tr("Forget the end-to-end encryption on this device"));
    dialog.setText(tr("Do you want to forget the end-to-end encryption settings for %1 on this device?").arg(account->davUser()));
    dialog.setInformativeText(tr("Forgetting end-to-end encryption will remove the sensitive data and all the encrypted files from this device."
                                 "<br>"
                                 "However, the encrypted files will remain on the server and all your other devices, if configured."));
    dialog.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    dialog.setDefaultButton(QMessageBox::Ok);
    dialog.adjustSize();

    if (AskHook::exec(dialog) != QMessageBox::Ok)
        return;
    ClientSideEncryption *e2e = account->e2e();
    // Connected before the call below, in case the signal is emitted during it. The connection is
    // not removed afterwards, so it has to be unique for a second forgetting on the same page.
    connect(e2e, &ClientSideEncryption::sensitiveDataForgotten, this, &AccountSettings::forgetE2eEncryption, Qt::UniqueConnection);
    e2e->forgetSensitiveData();
}

// Runs once the sensitive data is gone. The bar is emptied and rebuilt first;
// initializeE2eEncryptionSettingsMessage hides it, so checkClientSideEncryptionState has to come
// after to show it again.
void AccountSettings::forgetE2eEncryption()
{
    removeAllEncryptionMessageActions();
    _ui->encryptionMessage->setText({});
    _ui->encryptionMessage->setIcon({});
    initializeE2eEncryptionSettingsMessage();
    checkClientSideEncryptionState();

    const AccountPtr account = _accountState->account();
    // The local encrypted files are removed only if encryption is really no longer initialized;
    // otherwise they stay.
    if (!account->e2e()->isInitialized())
        FolderMan::instance()->removeE2eFiles(account);
}

void AccountSettings::checkClientSideEncryptionState()
{
    const AccountPtr account = _accountState->account();
    const bool available = account->capabilities().clientSideEncryptionAvailable();
    qCInfo(lcAccountSettings) << "Account" << account->displayName() << "Client Side Encryption" << available;
    // Only ever shows the bar. Without the capability it is left as it was, not hidden.
    if (available)
        _ui->encryptionMessage->show();
}

// Takes encrypted folders back into the sync after a set-up. Each folder's journal names the paths
// to re-include; they are struck from its blacklist, and only folders whose blacklist changed are
// written and synced.
void AccountSettings::slotPossiblyUnblacklistE2EeFoldersAndRestartSync()
{
    ClientSideEncryption *e2e = _accountState->account()->e2e();
    // Returning before the disconnect keeps the slot waiting for the next attempt. After a
    // successful set-up it runs once and then lets go of the signal.
    if (!e2e->isInitialized())
        return;
    disconnect(e2e, &ClientSideEncryption::initializationFinished, this, &AccountSettings::slotPossiblyUnblacklistE2EeFoldersAndRestartSync);

    for (Folder *folder : FolderMan::instance()->map()) {
        if (folder->accountState() != _accountState)
            continue;
        bool ok = false;
        const QStringList foldersToRemoveFromBlacklist =
            folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist, &ok);
        if (foldersToRemoveFromBlacklist.isEmpty())
            continue;
        QStringList blackList = folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        if (blackList.isEmpty())
            continue;
        const auto blackListSize = blackList.size();
        // Paths are matched as whole strings, so both lists must write them alike. With a
        // blacklist of A/, B/, C/ and B/ to remove, A/ and C/ are left, three become two and the
        // folder is updated. With D/ to remove the size stays three and the folder is skipped.
        for (const QString &pathToRemoveFromBlackList : foldersToRemoveFromBlacklist)
            blackList.removeAll(pathToRemoveFromBlackList);
        if (blackList.size() == blackListSize)
            continue;
        // A busy folder gets its rewrite once its sync stopped; the others need not wait for it.
        if (folder->isBusy())
            folderTerminateSyncAndUpdateBlackList(blackList, folder, foldersToRemoveFromBlacklist);
        else
            updateBlackListAndScheduleFolderSync(blackList, folder, foldersToRemoveFromBlacklist);
    }
}

// Checks in turn that the folder has synced cleanly, that encryption is set up and that the local
// folder is empty, then asks for confirmation. The encryption itself runs in an EncryptFolderJob
// started when the box is accepted.
void AccountSettings::slotMarkSubfolderEncrypted(FolderStatusModel::SubFolderInfo *folderInfo)
{
    if (!folderInfo || !folderInfo->_syncFolder)
        return;
    Folder *syncFolder = folderInfo->_syncFolder;

    const auto showMessage = [](const QString &text) {
        QMessageBox box(QMessageBox::NoIcon, QString(), text, QMessageBox::Ok);
        AskHook::exec(box);
    };

    switch (syncFolder->syncResult().status()) {
    case SyncResult::Success:
        break;
    case SyncResult::Problem:
        showMessage(tr("The folder has a minor sync problem. Encryption of this folder will be possible once it has synced successfully"));
        return;
    case SyncResult::Error:
        showMessage(tr("The folder has a sync error. Encryption of this folder will be possible once it has synced successfully"));
        return;
    // Covers every status not named above, a running sync among them.
    default:
        showMessage(tr("Please wait for the folder to sync before trying to encrypt it."));
        return;
    }

    const AccountPtr account = _accountState->account();
    ClientSideEncryption *e2e = account->e2e();
    if (!e2e || !e2e->isInitialized()) {
        QMessageBox box(QMessageBox::NoIcon, QString(),
            tr("You cannot encrypt this folder because the end-to-end encryption is not set-up yet on this device.\n"
               "Would you like to do this now?"),
            QMessageBox::Ok | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Ok);
        if (AskHook::exec(box) == QMessageBox::Ok)
            slotE2eEncryptionGenerateKeys();
        // The set-up ends later, by signal, so the request is not carried on; the user has to
        // choose to encrypt the folder again.
        return;
    }

    const QDir localDir(syncFolder->path() + folderInfo->_relativePath);
    // Without NoDotAndDotDot even an empty folder would count two entries. A folder that does not
    // exist locally gives an empty list and passes.
    if (localDir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot).count() != 0) {
        showMessage(tr("You cannot encrypt a folder with contents, please remove the files.\n"
                       "Wait for the new sync, then encrypt it."));
        return;
    }

    // Copied because the box does not block: by the time it is answered, folderInfo or the folder
    // may be gone. The alias is kept in place of the pointer, so the folder can be looked up
    // again.
    const QString folderAlias = syncFolder->alias();
    const QString path = folderInfo->_relativePath;
    const QByteArray fileId = folderInfo->_remoteFileId;

    // On the heap, as the box outlives this method; WA_DeleteOnClose frees it once it is closed.
    auto *messageBox = new QMessageBox;
    messageBox->setAttribute(Qt::WA_DeleteOnClose);
    messageBox->setIcon(QMessageBox::Warning);
    messageBox->setStandardButtons(QMessageBox::Cancel | QMessageBox::Ok);
    // button() finds a button only after setStandardButtons has created it.
    messageBox->button(QMessageBox::Cancel)->setText(tr("Do not encrypt folder"));
    messageBox->button(QMessageBox::Ok)->setText(tr("Encrypt folder"));
    if (syncFolder->virtualFilesEnabled() && syncFolder->vfs().mode() == Vfs::WindowsCfApi) {
        messageBox->setText(tr("End-to-end Encryption with Virtual Files"));
        messageBox->setInformativeText(tr("You seem to have the Virtual Files feature enabled on this folder. "
                                          "At the moment, it is not possible to implicitly download virtual files that are "
                                          "end-to-end encrypted. To get the best experience with virtual files and "
                                          "end-to-end encryption, make sure the encrypted folder is marked with "
                                          "\"Make always available locally\"."));
    } else {
        messageBox->setText(tr("End-to-end Encryption"));
        messageBox->setTextFormat(Qt::RichText);
        messageBox->setInformativeText(tr("This will encrypt your folder and all files within it. "
                                          "These files will no longer be accessible without your encryption mnemonic key. "
                                          "\n<b>This process is not reversible. Are you sure you want to proceed?</b>"));
        // The informative text carries markup after its first line, where the box would not look for it.
        if (auto *informative = messageBox->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
            informative->setTextFormat(Qt::RichText);
    }

    // With the page as context, nothing runs if the page is destroyed before the answer.
    // Cancelling does not emit accepted, so no job is made.
    connect(messageBox, &QMessageBox::accepted, this, [this, folderAlias, path, fileId] {
        Folder *folder = FolderMan::instance()->folder(folderAlias);
        if (!folder) {
            qCWarning(lcAccountSettings) << "Could not encrypt folder because folder" << folderAlias << "does not exist anymore";
            QMessageBox box(QMessageBox::Warning, tr("Encryption failed"),
                tr("Could not encrypt folder because the folder does not exist anymore"), QMessageBox::Ok);
            AskHook::exec(box);
            return;
        }
        // The job gets the path without its final slash, "Docs/Private/" becoming "Docs/Private",
        // while the "path" property below keeps the original form for the model lookup.
        const QString pathWithoutSlash = path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path;
        auto *job = new EncryptFolderJob(_accountState->account(), &folder->journalDb(), pathWithoutSlash, pathWithoutSlash,
            folder->remotePath(), fileId, nullptr, {});
        // The page owns the job, so a job still running when the page is destroyed goes with it.
        job->setParent(this);
        job->setProperty("folder", QVariant::fromValue(folder));
        job->setProperty("path", path);
        connect(job, &EncryptFolderJob::finished, this, &AccountSettings::slotEncryptFolderFinished);
        job->start();
    }, Qt::SingleShotConnection);
    AskHook::open(*messageBox);
}

// Identifies the job through sender(), so it works only as a slot of the job's signal; a direct
// call does nothing. The status is just logged: failure is recognized by a non-empty error string.
void AccountSettings::slotEncryptFolderFinished(int status)
{
    qCInfo(lcAccountSettings) << "Current folder encryption status code:" << status;
    auto *job = qobject_cast<EncryptFolderJob *>(sender());
    if (!job)
        return;
    if (!job->errorString().isEmpty()) {
        QMessageBox box(QMessageBox::Warning, tr("Warning"), job->errorString(), QMessageBox::Ok);
        AskHook::exec(box);
    }
    auto *folder = job->property("folder").value<Folder *>();
    const QString path = job->property("path").toString();
    const QModelIndex index = _model->indexOfPath(folder, path);
    // The parent is reloaded because the folder's own row is part of the parent's list. An invalid
    // index means the model has no row for the path, so there is nothing to refresh.
    if (index.isValid())
        _model->reloadSubFolders(index.parent());
    // The job is still emitting its finished signal at this point, so it must not be deleted
    // directly.
    job->deleteLater();
}

} // namespace TWC
