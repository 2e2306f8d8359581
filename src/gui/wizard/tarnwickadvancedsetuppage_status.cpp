// The advanced set-up page's behaviour: the proposed folder and its checks, free space and the
// remote size, the sync choices and their dialogs, and "Connect".
#include "wizard/tarnwickadvancedsetuppage.h"

#include "account.h"
#include "askhook.h"
#include "avatarjob.h"
#include "configfile.h"
#include "creds/abstractcredentials.h"
#include "davnamespaces.h"
#include "settings/elidedlabel.h"
#include "folders/folderman.h"
#include "networkjobs.h"
#include "settings/selectivesyncdialog.h"
#include "theme.h"
#include "utility.h"
#include "vfs.h"
#include "wizard/qprogressindicator.h"
#include "wizard/tarnwickwizard.h"
#include "wizard/wizardcommon.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStorageInfo>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace TWC {

using namespace WizardCommon;

namespace {

// Whether the folder holds anything a user would lose: hidden (dot-named) and system entries
// do not count, and one entry is enough to know.
bool holdsVisibleEntries(const QString &path)
{
    // Without QDir::Hidden and QDir::System the iterator passes over such entries. A folder that
    // does not exist yields nothing and so counts as empty.
    QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Drives);
    return it.hasNext();
}

} // namespace

QString TarnwickAdvancedSetupPage::notEnoughSpaceText()
{
    return tr("There isn't enough free space in the local folder!");
}

// QWizard calls this when the page is entered going forward, so each step must bear being
// repeated. The folder is settled first and shown by updateStatus; the quota and avatar requests
// answer later through their own handlers.
void TarnwickAdvancedSetupPage::initializePage()
{
    initErrorLabel(_errorLabel);

    Theme *theme = Theme::instance();
    if (theme->disableVirtualFilesSyncFolder() || !theme->showVirtualFilesOption()
        || TarnwickWizard::bestVfsMode() == Vfs::Off) {
        // updateVirtualFilesOption tests for this hidden state and then leaves the choice alone.
        _rVirtualFileSync->hide();
        if (_lVirtualFileSync) {
            // removeItem only detaches the layout, so it has to be deleted here. The null pointer
            // keeps a second visit from deleting it again.
            _wSyncStrategy->removeItem(_lVirtualFileSync);
            delete _lVirtualFileSync;
            _lVirtualFileSync = nullptr;
        }
        // A hidden choice must not stay chosen: the user never saw it.
        if (_rVirtualFileSync->isChecked())
            setRadioChecked(_rSyncEverything);
    }

    _checking = false;
    _lSelectiveSyncSizeLabel->clear();
    _lSyncEverythingSizeLabel->clear();

    ConfigFile config;
    const QString overrideLocalDir = config.overrideLocalDir();
    FolderMan *folderMan = FolderMan::instance();
    QString proposal = localFolder();
    if (folderMan) {
        // A configured override folder replaces the present one as the starting point, and the
        // folder manager settles the path in both cases. Without a folder manager the override is
        // taken as it stands, and without either the present folder remains.
        proposal = overrideLocalDir.isEmpty()
            ? folderMan->findGoodPathForNewSyncFolder(localFolder(), serverUrl(), 0)
            : folderMan->findGoodPathForNewSyncFolder(overrideLocalDir, serverUrl(), 1);
    } else if (!overrideLocalDir.isEmpty()) {
        proposal = overrideLocalDir;
    }
    // updateStatus checks and shows the folder, so the proposal has to be on the wizard before it
    // runs.
    _tarnwickWizard->setProperty("localFolder", proposal);

    updateStatus();

    // Put off until control is back in the event loop, when initializePage has finished. With the
    // page as context the call is dropped if the page is gone by then.
    QTimer::singleShot(0, this, [this] {
        QWizard *window = wizard();
        if (!window)
            return;
        if (QAbstractButton *finish = window->button(QWizard::FinishButton))
            finish->setFocus();
        // The form is taller than the earlier pages: grow the window rather than squeeze its rows.
        const int missing = sizeHint().height() - height();
        // A hint of 620 against a height of 500 gives 120, and the window grows by that much. Zero
        // or less changes nothing, so the window is not shrunk here.
        if (missing > 0)
            window->resize(window->width(), window->height() + missing);
    });

    startQuotaRequest();

    if (theme->wizardSelectiveSyncDefaultNothing()) {
        // The "/" entry excludes everything until the user has picked. The dialog opens only after
        // the page is set up, and its finished handler replaces the stub on accept as well as on
        // reject.
        _selectiveSyncBlacklist = QStringList { QStringLiteral("/") };
        setRadioChecked(_rSelectiveSync);
        QTimer::singleShot(0, this, &TarnwickAdvancedSetupPage::slotSelectiveSyncClicked);
    }

    // Loaded anew on each run, so edits that validatePage has not stored are overwritten when the
    // page is entered again.
    const auto [limited, limitMb] = config.newBigFolderSizeLimit();
    _confCheckBoxSize->setChecked(limited);
    _confSpinBox->setValue(int(limitMb));
    _confCheckBoxExternal->setChecked(config.confirmExternalStorage());

    startAvatarRequest();
    showUserInformation();
    customizeStyle();

    // Without a wizard the cast gets a null pointer and returns null, so the step is skipped.
    if (auto *next = qobject_cast<QPushButton *>(wizard() ? wizard()->button(QWizard::NextButton) : nullptr))
        next->setDefault(true);

    if (theme->forceOverrideServerUrl())
        QTimer::singleShot(0, this, &TarnwickAdvancedSetupPage::forceOverrideAcceptance);
}

void TarnwickAdvancedSetupPage::forceOverrideAcceptance()
{
    // The page can be entered more than once; the flag keeps this at one connection, so the
    // overrides are not cleared several times for one result.
    if (!_overrideClearingArmed) {
        _overrideClearingArmed = true;
        // The wizard ends accepted either through "Connect" and the driver's success, or through a plain accept.
        connect(_tarnwickWizard, &TarnwickWizard::basicSetupFinished, this, [](int result) {
            // A cancelled wizard keeps both overrides, so a later visit still finds them in the
            // configuration.
            if (result != QDialog::Accepted)
                return;
            ConfigFile config;
            config.setOverrideServerUrl(QString());
            config.setOverrideLocalDir(QString());
        });
    }
    // The forced folder goes the way of "Connect": its checks and the folder creation run before the hand-off.
    if (!ConfigFile().overrideLocalDir().isEmpty() && _tarnwickWizard->currentPage() == this && isComplete())
        _tarnwickWizard->accept();
}

// Asks the server for the size of the remote folder. Without an account nothing is sent and _rSize
// keeps its value. Success and failure each end in a slot that sets _rSize and then refreshes the
// status if the user is still editing.
void TarnwickAdvancedSetupPage::startQuotaRequest()
{
    const AccountPtr account = _tarnwickWizard->account();
    if (!account)
        return;
    auto *job = new PropfindJob(account, _remoteFolder, this);
    job->setProperties({ QByteArrayLiteral(TW_DAV_NAMESPACE ":size") });
    connect(job, &PropfindJob::result, this, &TarnwickAdvancedSetupPage::slotQuotaRetrieved);
    connect(job, &PropfindJob::finishedWithError, this, &TarnwickAdvancedSetupPage::slotQuotaRetrievedWithError);
    job->start();
}

void TarnwickAdvancedSetupPage::startAvatarRequest()
{
    // The application icon stands in until an avatar arrives, and it stays if there is no account
    // or the image is null.
    _lServerIcon->setPixmap(Theme::instance()->applicationIcon().pixmap(32));
    const AccountPtr account = _tarnwickWizard->account();
    if (!account)
        return;
    auto *job = new AvatarJob(account, account->davUser(), Theme::isHidpi() ? 64 : 32, this);
    job->setTimeout(20 * 1000);
    // The answer comes later, so the label is held weakly and tested before it is touched.
    QPointer<QLabel> icon = _lServerIcon;
    connect(job, &AvatarJob::avatarPixmap, this, [icon](const QImage &image) {
        if (image.isNull() || !icon)
            return;
        icon->setPixmap(QPixmap::fromImage(AvatarJob::makeCircularAvatar(image)));
    });
    job->start();
}

void TarnwickAdvancedSetupPage::showUserInformation()
{
    const AccountPtr account = _tarnwickWizard->account();
    if (!account)
        return;
    const QUrl url = account->url();
    // Cuts off the scheme and the "://" after it: for "https" that is 5 + 3 = 8 characters.
    if (url.isValid())
        _serverAddressLabel->setText(url.toString().mid(url.scheme().size() + 3));
    _userNameLabel->setText(account->davDisplayName());
}

// Builds the address that the folder checks work with: the wizard's URL with the user name of the
// entered credentials set in it. Without credentials the URL goes out unchanged.
QUrl TarnwickAdvancedSetupPage::serverUrl() const
{
    QUrl url(_tarnwickWizard->twUrl());
    // The caller owns the returned object, so it is held in a unique_ptr and freed when this
    // method ends.
    const std::unique_ptr<AbstractCredentials> credentials(_tarnwickWizard->getCredentials());
    // DecodedMode takes the name literally: "a%40b" stays that name and is not read as "a@b".
    if (credentials)
        url.setUserName(credentials->user(), QUrl::DecodedMode);
    return url;
}

qint64 TarnwickAdvancedSetupPage::availableLocalSpace() const
{
    const QString folder = localFolder();
    const QString home = QDir::homePath();
    // An existing folder, or one whose path does not contain the home path, is queried itself; a
    // missing one under home is replaced by home. For a missing /mnt/data/new/a, where only
    // /mnt/data exists, the loop below goes to /mnt/data/new and then stops at /mnt/data. At a
    // root the parent equals the path, which ends the loop too.
    QString queried = QDir(folder).exists() || !folder.contains(home, Qt::CaseSensitive) ? folder : home;
    // A folder still to be made lies on the volume of its nearest existing parent.
    for (QString parent = QFileInfo(queried).absolutePath(); !QFileInfo::exists(queried) && parent != queried;
         parent = QFileInfo(queried).absolutePath())
        queried = parent;
    const QStorageInfo storage(QDir::toNativeSeparators(queried));
    return storage.isValid() ? storage.bytesAvailable() : -1;
}

// Recomputes everything shown about the folder from the present state: path check, warning, free
// space and error. It keeps no result of an earlier run, so call it after a change to the folder,
// the sync choice or the remote size.
void TarnwickAdvancedSetupPage::updateStatus()
{
    const QString folder = localFolder();
    QString errorString;
    if (FolderMan *folderMan = FolderMan::instance()) {
        const auto [kind, text] = folderMan->checkPathValidityForNewFolder(folder, serverUrl());
        // The same folder of this same account is reported, but may be chosen again.
        _localFolderValid = text.isEmpty() || kind == FolderMan::PathSameFolderSameServer;
        errorString = text;
    } else {
        // With no folder manager there is nothing to check against, so the path counts as valid.
        _localFolderValid = true;
    }

    QString t;
    if (!_remoteFolder.isEmpty() && _remoteFolder != QLatin1String("/")) {
        // Escaped after the names are filled in, so that markup characters in a folder name show
        // up as plain text.
        t = Utility::escape(tr("%1 folder \"%2\" is synced to local folder \"%3\"")
                                .arg(Theme::instance()->appName(), _remoteFolder, QDir::toNativeSeparators(folder)));
        _rSyncEverything->setText(tr("Sync the folder \"%1\"").arg(_remoteFolder));
    }

    const bool notEmpty = holdsVisibleEntries(folder);
    if (notEmpty)
        t += tr("Warning: The local folder is not empty. Pick a resolution!");
    // The label and both resolutions appear only for a non-empty folder, so the sentence about the
    // remote folder is seen only together with the warning.
    _syncModeLabel->setVisible(notEmpty);
    _rKeepLocal->setVisible(notEmpty);
    _cbSyncFromScratch->setVisible(notEmpty);

    _localFolderPathLabel->setText(QDir::toNativeSeparators(folder));
    const qint64 freeSpace = availableLocalSpace();
    //: %1 gets replaced with the size and a matching unit. Example: 3 MB or 5 GB
    _lFreeSpace->setText(
        tr("%1 free space", "%1 gets replaced with the size and a matching unit. Example: 3 MB or 5 GB")
            .arg(Utility::octetsToString(freeSpace)));

    _syncModeLabel->setText(t);
    // Has to follow setText, because the size hint is taken from the new text.
    _syncModeLabel->setFixedHeight(_syncModeLabel->sizeHint().height());

    // Only "sync everything" is measured against the remote size. For the other choices, or while
    // the size is unknown, -1 lies below any known free space and raises no error. Equality counts
    // as too little: 5 GB needed with 5 GB free gives the error. This text replaces a path error,
    // while _localFolderValid keeps the result of the path check.
    const qint64 neededSpace = _rSyncEverything->isChecked() ? _rSize : -1;
    if (neededSpace >= freeSpace)
        errorString = notEnoughSpaceText();

    setErrorString(errorString);
}

void TarnwickAdvancedSetupPage::slotSelectFolder()
{
    // A Qt dialog, so that a test answers it like every other question.
    QFileDialog picker(nullptr, tr("Local Sync Folder"), QDir::homePath());
    picker.setOption(QFileDialog::DontUseNativeDialog);
    picker.setOption(QFileDialog::ShowDirsOnly);
    picker.setFileMode(QFileDialog::Directory);
    picker.setAcceptMode(QFileDialog::AcceptOpen);
    const bool chosen = AskHook::exec(picker) == QDialog::Accepted && !picker.selectedFiles().isEmpty();
    slotLocalFolderChosen(chosen ? picker.selectedFiles().first() : QString());
}

void TarnwickAdvancedSetupPage::slotLocalFolderChosen(const QString &folder)
{
    if (!folder.isEmpty()) {
        // Done before updateStatus, since a drive root moves the choice to "sync everything" and
        // the space check depends on that choice.
        updateVirtualFilesOption(folder);
        _tarnwickWizard->setProperty("localFolder", folder);
    }
    // Also after a cancelled dialog: a path error stays shown with the space check.
    updateStatus();
}

void TarnwickAdvancedSetupPage::updateVirtualFilesOption(const QString &localFolder)
{
    // isHidden reports an explicit hide(). isVisible would also be false while the page itself is
    // not on screen.
    if (_rVirtualFileSync->isHidden())
        return;
    if (Utility::isPathWindowsDrivePartitionRoot(localFolder)) {
        _rVirtualFileSync->setText(tr("Virtual files are not supported for Windows partition roots as local folder. "
                                      "Please choose a valid subfolder under drive letter."));
        // The choice moves away before the button is disabled, so a disabled option does not stay
        // chosen.
        setRadioChecked(_rSyncEverything);
        _rVirtualFileSync->setEnabled(false);
    } else {
        // Brings the usual text back after a drive root had replaced it with the explanation.
        _rVirtualFileSync->setText(virtualFilesText());
        _rVirtualFileSync->setEnabled(true);
    }
}

void TarnwickAdvancedSetupPage::slotSyncEverythingClicked()
{
    // With everything synced nothing is excluded, so the old list and the size shown for it both
    // go.
    _lSelectiveSyncSizeLabel->clear();
    setRadioChecked(_rSyncEverything);
    _selectiveSyncBlacklist.clear();
    // The whole status, so that a path error stays shown while "Connect" stays disabled.
    updateStatus();
}

// Opens the folder selection without waiting for it; the result is handled when the dialog
// finishes. Accepting takes the new list, rejecting the "/" stub takes the dialog's old list, and
// any other rejection leaves list and choice as they were.
void TarnwickAdvancedSetupPage::slotSelectiveSyncClicked()
{
    const AccountPtr account = _tarnwickWizard->account();
    auto *dialog = new SelectiveSyncDialog(account, _remoteFolder, _selectiveSyncBlacklist, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);

    const QPointer<SelectiveSyncDialog> guard(dialog);
    connect(
        dialog, &QDialog::finished, this,
        [this, guard](int result) {
            // The dialog deletes itself on close, so the list and the size have to be read from it
            // in this handler.
            if (!guard)
                return;
            bool updateBlacklist = false;
            if (result == QDialog::Accepted) {
                _selectiveSyncBlacklist = guard->createBlackList();
                updateBlacklist = true;
            } else if (_selectiveSyncBlacklist == QStringList { QStringLiteral("/") }) {
                // Rejected with the "nothing" stub: the folders it stood for stay excluded.
                _selectiveSyncBlacklist = guard->oldBlackList();
                updateBlacklist = true;
            }
            if (updateBlacklist) {
                // An empty list excludes nothing, which is the same as syncing everything, so the
                // choice moves there.
                if (!_selectiveSyncBlacklist.isEmpty()) {
                    {
                        // Keeps the radio button from emitting its own signals while it is checked
                        // from code.
                        const QSignalBlocker blocker(_rSelectiveSync);
                        setRadioChecked(_rSelectiveSync);
                    }
                    const qint64 size = guard->estimatedSize();
                    _lSelectiveSyncSizeLabel->setText(
                        size > 0 ? tr("(%1)").arg(Utility::octetsToString(size)) : QString());
                } else {
                    setRadioChecked(_rSyncEverything);
                    _lSelectiveSyncSizeLabel->clear();
                }
            }
            // Runs for a plain rejection as well; the space check follows whichever choice is now
            // set.
            updateStatus();
        },
        Qt::SingleShotConnection);
    AskHook::open(*dialog);
}

// Asks for consent before virtual files are chosen. The answer comes through a callback, and a
// refusal leaves the present choice alone. If the option is already checked, nothing is asked.
void TarnwickAdvancedSetupPage::slotVirtualFileSyncClicked()
{
    if (_rVirtualFileSync->isChecked())
        return;
    // The page may be gone by the time the answer comes, so the callback holds it weakly.
    const QPointer<TarnwickAdvancedSetupPage> self(this);
    TarnwickWizard::askExperimentalVirtualFilesFeature(this, [self](bool enable) {
        if (!self || !enable)
            return;
        self->setRadioChecked(self->_rVirtualFileSync);
    });
}

void TarnwickAdvancedSetupPage::slotQuotaRetrieved(const QVariantMap &result)
{
    // A double holds whole numbers exactly up to 2^53, so byte counts below that survive the
    // conversion. A missing "size" entry gives 0.
    _rSize = qint64(result.value(QStringLiteral("size")).toDouble());
    _lSyncEverythingSizeLabel->setText(tr("(%1)").arg(Utility::octetsToString(_rSize)));
    updateStatusWhileEditing();
}

// Whatever the error was, the size counts as unknown again, so "sync everything" is no longer
// measured against an outdated number.
void TarnwickAdvancedSetupPage::slotQuotaRetrievedWithError(QNetworkReply *reply)
{
    Q_UNUSED(reply)
    _rSize = -1;
    _lSyncEverythingSizeLabel->clear();
    updateStatusWhileEditing();
}

// A late answer must not check the folder again once "Connect" runs: the folder being handed
// off would read as taken, and an error shown would end the checking state.
void TarnwickAdvancedSetupPage::updateStatusWhileEditing()
{
    if (!_checking && !_created)
        updateStatus();
}

// Works in two passes. The first stores the options, shows the spinner, emits the request and
// returns false so that the page stays open. A later pass with _created set tidies up and returns
// true.
bool TarnwickAdvancedSetupPage::validatePage()
{
    if (useVirtualFileSync()) {
        // Asked on both passes, before _created is looked at, so an unsuitable location also stops
        // the second one. The message box is opened without waiting for it, and the page stays.
        const auto availability = Vfs::checkAvailability(localFolder(), TarnwickWizard::bestVfsMode());
        if (!availability) {
            auto *box
                = new QMessageBox(QMessageBox::Warning, tr("Virtual files are not supported at the selected location"),
                    availability.error(), QMessageBox::Ok, this);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setWindowModality(Qt::WindowModal);
            box->setSizeGripEnabled(false);
            box->layout()->setSizeConstraint(QLayout::SetFixedSize);
            AskHook::open(*box);
            return false;
        }
    }

    if (_created) {
        _checking = false;
        emit completeChanged();
        _resultLayout->setEnabled(false);
        _progressIndicator->setVisible(false);
        _progressIndicator->stopAnimation();
        return true;
    }

    // Cleared before _checking is raised, because setErrorString can end the checking state.
    setErrorString(QString());
    _checking = true;
    _resultLayout->setEnabled(true);
    _progressIndicator->setVisible(true);
    _progressIndicator->startAnimation();
    // The wizard asks isComplete() again on this signal, so _checking has to be set before it.
    emit completeChanged();

    // The two confirmation settings are stored only together with "sync everything"; for the other
    // choices the configuration keeps its earlier values.
    if (_rSyncEverything->isChecked()) {
        ConfigFile config;
        config.setNewBigFolderSizeLimit(_confCheckBoxSize->isChecked(), _confSpinBox->value());
        config.setConfirmExternalStorage(_confCheckBoxExternal->isChecked());
    }

    // Comes last because a directly connected slot runs inside the emit and must find the flags
    // and the spinner already set.
    emit createLocalAndRemoteFolders(localFolder(), _remoteFolder);
    return false;
}

} // namespace TWC
