/*
 * Builds the dialog that adds one sync folder: it asks for a local path, then for a server folder
 * unless the theme allows only a single sync folder, then for sub-folders to skip or virtual
 * files. The pages pass their answers through the wizard, the local path as the field
 * "sourceFolder" and the rest as dynamic properties. The last page reads "sourceFolder" and
 * "targetPath" when it is entered, so the pages before it must have set them, and it writes its
 * own two properties only once it validates.
 */
#include "wizard/folderwizard.h"

#include "account.h"
#include "askhook.h"
#include "creds/abstractcredentials.h"
#include "folders/folderman.h"
#include "settings/selectivesyncdialog.h"
#include "theme.h"
#include "utility.h"
#include "vfs.h"
#include "wizard/tarnwickwizard.h"

#include <QCheckBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

namespace TWC {

// No warnings give an empty string, one gives its bare text, two or more become a bulleted list.
// Escaping happens here, so callers pass raw text; text escaped beforehand would show its entities
// to the user.
QString FormatWarningsWizardPage::formatWarnings(const QStringList &warnings)
{
    if (warnings.isEmpty())
        return {};
    // The warnings name paths (typed, or of the disk): plain text, escaped into the list's markup.
    if (warnings.size() == 1)
        return Utility::escape(warnings.first());
    QString text = QStringLiteral("<ul>");
    for (const QString &warning : warnings)
        text += QStringLiteral("<li>%1</li>").arg(Utility::escape(warning));
    return text + QStringLiteral("</ul>");
}

// Starts from the label's own palette, so the text colour stays as it was. All three colour groups
// are set, since with Active alone the yellow would go when the window loses focus. The label has
// to fill its own background, as both pages arrange, or the Window colour is not painted.
void FormatWarningsWizardPage::applyWarningPalette(QWidget *label)
{
    QPalette palette = label->palette();
    const QColor yellow = Theme::instance()->darkMode() ? QColor(63, 63, 0) : QColor(255, 255, 192);
    for (const auto group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
        palette.setBrush(group, QPalette::Window, yellow);
        palette.setBrush(group, QPalette::Base, yellow);
    }
    label->setPalette(palette);
}

namespace {
    // Each of these can come with a switch between light and dark mode, after which the yellow has
    // to be picked again.
    bool isLookChange(const QEvent *event)
    {
        switch (event->type()) {
        case QEvent::PaletteChange:
        case QEvent::StyleChange:
        case QEvent::ThemeChange:
            return true;
        default:
            return false;
        }
    }
}

// ----- the local folder -----

FolderWizardLocalPath::FolderWizardLocalPath(const AccountPtr &account)
    : _account(account)
{
    setObjectName(QStringLiteral("FolderWizardSourcePage"));
    setWindowTitle(QStringLiteral("Form"));
    resize(423, 174);

    auto *grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout_2"));
    _groupBox = new QGroupBox(tr("Pick a local folder on your computer to sync"), this);
    _groupBox->setObjectName(QStringLiteral("groupBox"));
    auto *row = new QHBoxLayout(_groupBox);
    row->setObjectName(QStringLiteral("horizontalLayout_2"));
    _localFolderLineEdit = new QLineEdit(_groupBox);
    _localFolderLineEdit->setObjectName(QStringLiteral("localFolderLineEdit"));
    _localFolderLineEdit->setToolTip(tr("Enter the path to the local folder."));
    _localFolderChooseBtn = new QPushButton(tr("&Choose …"), _groupBox);
    _localFolderChooseBtn->setObjectName(QStringLiteral("localFolderChooseBtn"));
    _localFolderChooseBtn->setToolTip(tr("Click to select a local folder to sync."));
    row->addWidget(_localFolderLineEdit);
    row->addWidget(_localFolderChooseBtn);
    grid->addWidget(_groupBox, 0, 0);

    _warnLabel = new QLabel(this);
    _warnLabel->setObjectName(QStringLiteral("warnLabel"));
    _warnLabel->setAutoFillBackground(true);
    _warnLabel->setFrameShape(QFrame::StyledPanel);
    _warnLabel->setTextFormat(Qt::RichText);
    _warnLabel->setMargin(3);
    _warnLabel->setWordWrap(true);
    _warnLabel->hide();
    grid->addWidget(_warnLabel, 1, 0);
    grid->addItem(new QSpacerItem(349, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 2, 0);

    // The star marks the field as mandatory and is not part of its name. The base class would only
    // test for a changed value, but isComplete is overridden without calling it, so the path check
    // alone decides.
    registerField(QStringLiteral("sourceFolder*"), _localFolderLineEdit);
    connect(_localFolderChooseBtn, &QAbstractButton::clicked, this, &FolderWizardLocalPath::slotChooseLocalFolder);
    // A typed path is checked as it changes.
    connect(_localFolderLineEdit, &QLineEdit::textChanged, this, &QWizardPage::completeChanged);

    // The user name goes into the URL that both the proposal below and the later checks in
    // isComplete hand to FolderMan, so it has to be in place before either runs.
    if (_account) {
        _serverUrl = _account->url();
        if (_account->credentials())
            _serverUrl.setUserName(_account->credentials()->user());
    }

    if (FolderMan *folderMan = FolderMan::instance()) {
        const QString proposal = folderMan->findGoodPathForNewSyncFolder(
            QDir::homePath() + QLatin1Char('/') + Theme::instance()->appName(), _serverUrl, 0);
        _localFolderLineEdit->setText(QDir::toNativeSeparators(proposal));
    }
    applyWarningPalette(_warnLabel);
}

// The new palette belongs to the label, so the change event it causes goes to the label and does
// not come back to this page.
void FolderWizardLocalPath::changeEvent(QEvent *event)
{
    if (isLookChange(event))
        applyWarningPalette(_warnLabel);
    FormatWarningsWizardPage::changeEvent(event);
}

void FolderWizardLocalPath::initializePage()
{
    _warnLabel->hide();
}

void FolderWizardLocalPath::cleanupPage()
{
    _warnLabel->hide();
}

// The wizard asks again after each completeChanged, which keeps the warning label in step with the
// text even though the method is const. Without a FolderMan there is nothing to check against and
// the path counts as valid.
bool FolderWizardLocalPath::isComplete() const
{
    const QString path = QDir::fromNativeSeparators(_localFolderLineEdit->text());
    FolderMan *folderMan = FolderMan::instance();
    const QString error = folderMan ? folderMan->checkPathValidityForNewFolder(path, _serverUrl).second : QString();
    _warnLabel->setWordWrap(true);
    if (error.isEmpty()) {
        _warnLabel->hide();
        _warnLabel->clear();
        return true;
    }
    _warnLabel->show();
    _warnLabel->setText(formatWarnings({ error }));
    return false;
}

// Starts in the first sub-folder of the home folder by name, symbolic links left out, or in the
// home folder itself when it has none. An accepted folder only goes into the line edit, whose
// textChanged then triggers the check.
void FolderWizardLocalPath::slotChooseLocalFolder()
{
    QString start = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    const QDir home(start);
    const QStringList dirs = home.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name | QDir::DirsFirst);
    if (!dirs.isEmpty())
        start = home.path() + QLatin1Char('/') + dirs.first();

    // Non-native, so that the question goes through the hook like every other.
    QFileDialog dialog(this, tr("Select the source folder"), start);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    if (AskHook::exec(dialog) == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        const QString dir = dialog.selectedFiles().first();
        if (!dir.isEmpty())
            _localFolderLineEdit->setText(QDir::toNativeSeparators(dir));
    }
    // Covers the cases where the text did not change, a cancelled dialog or the same folder chosen
    // again: the disk may have changed while the dialog was open.
    emit completeChanged();
}

// ----- selective sync -----

FolderWizardSelectiveSync::FolderWizardSelectiveSync(const AccountPtr &account)
{
    auto *layout = new QVBoxLayout(this);
    _selectiveSync = new SelectiveSyncWidget(account, this);
    layout->addWidget(_selectiveSync);

    const Theme *theme = Theme::instance();
    // When one of these conditions fails the pointer stays null, so code that runs without a click
    // on the box has to test it first.
    if (!theme->disableVirtualFilesSyncFolder() && theme->showVirtualFilesOption() && bestAvailableVfsMode() != Vfs::Off) {
        _virtualFilesCheckBox = new QCheckBox(virtualFilesCheckboxText(), this);
        _virtualFilesCheckBox->setObjectName(QStringLiteral("virtualFilesCheckBox"));
        // The clicked signal comes from the user only, so ticking the box from code asks no
        // question. stateChanged comes for both, which keeps the sub-folder tree disabled whenever
        // the box is ticked.
        connect(_virtualFilesCheckBox, &QCheckBox::clicked, this, &FolderWizardSelectiveSync::virtualFilesCheckboxClicked);
        connect(_virtualFilesCheckBox, &QCheckBox::stateChanged, this,
            [this](int state) { _selectiveSync->setEnabled(state == Qt::Unchecked); });
        // Comes after the connections above, so that a box ticked from the start also disables the
        // tree.
        _virtualFilesCheckBox->setChecked(bestAvailableVfsMode() == Vfs::WindowsCfApi);
        layout->addWidget(_virtualFilesCheckBox);
    }
}

QString FolderWizardSelectiveSync::virtualFilesCheckboxText() const
{
    return tr("Use virtual files instead of downloading content immediately %1")
        .arg(bestAvailableVfsMode() == Vfs::WindowsCfApi ? QString() : tr("(experimental)"));
}

namespace {
    // Empty when the wizard has no server folder page, because then no page sets the property.
    QString targetPathOf(const QWizard *wizard)
    {
        return wizard ? wizard->property("targetPath").toString() : QString();
    }

    // "Photos/2024" gives "2024"; a path without a last name, such as "" or "/", gives the
    // application name.
    QString aliasFor(const QString &path)
    {
        const QString alias = QFileInfo(path).fileName();
        return alias.isEmpty() ? Theme::instance()->appName() : alias;
    }
}

// Sets tree and check box afresh for the folders chosen now, so a tick changed on an earlier visit
// is not kept.
void FolderWizardSelectiveSync::initializePage()
{
    QString targetPath = targetPathOf(wizard());
    // The server page stores "/Photos" and the tree is given "Photos"; "/" becomes the empty path.
    if (targetPath.startsWith(QLatin1Char('/')))
        targetPath.remove(0, 1);
    QStringList initialBlackList;
    if (Theme::instance()->wizardSelectiveSyncDefaultNothing())
        initialBlackList = QStringList { QStringLiteral("/") };
    _selectiveSync->setFolderInfo(targetPath, aliasFor(targetPath), initialBlackList);

    if (_virtualFilesCheckBox) {
        // A drive root wins even over the theme's enforcement. Unticking the box also enables the
        // sub-folder tree again through stateChanged.
        if (Utility::isPathWindowsDrivePartitionRoot(wizard() ? wizard()->field(QStringLiteral("sourceFolder")).toString() : QString())) {
            _virtualFilesCheckBox->setChecked(false);
            _virtualFilesCheckBox->setEnabled(false);
            _virtualFilesCheckBox->setText(tr("Virtual files are not supported for Windows partition roots as local folder. "
                                              "Please choose a valid subfolder under drive letter."));
        } else {
            _virtualFilesCheckBox->setChecked(bestAvailableVfsMode() == Vfs::WindowsCfApi);
            _virtualFilesCheckBox->setEnabled(true);
            _virtualFilesCheckBox->setText(virtualFilesCheckboxText());
            if (Theme::instance()->enforceVirtualFilesSyncFolder()) {
                _virtualFilesCheckBox->setChecked(true);
                _virtualFilesCheckBox->setDisabled(true);
            }
        }
    }
    QWizardPage::initializePage();
}

void FolderWizardSelectiveSync::cleanupPage()
{
    const QString targetPath = targetPathOf(wizard());
    _selectiveSync->setFolderInfo(targetPath, aliasFor(targetPath));
    QWizardPage::cleanupPage();
}

void FolderWizardSelectiveSync::virtualFilesCheckboxClicked()
{
    if (!_virtualFilesCheckBox->isChecked())
        return;
    // The answer comes through a callback and the page may be gone by then, hence the guarded
    // pointer. A refusal unticks the box, which opens the sub-folder tree again.
    QPointer<QCheckBox> box = _virtualFilesCheckBox;
    TarnwickWizard::askExperimentalVirtualFilesFeature(this, [box](bool enable) {
        if (!enable && box)
            box->setChecked(false);
    });
}

// Returning false keeps the wizard on this page, and the two properties are then left as they
// were. Whether the location supports virtual files is tested here, when the local path is final.
bool FolderWizardSelectiveSync::validatePage()
{
    const bool useVirtualFiles = bestAvailableVfsMode() == Vfs::WindowsCfApi && _virtualFilesCheckBox
        && _virtualFilesCheckBox->isChecked();
    if (useVirtualFiles) {
        const auto availability = Vfs::checkAvailability(wizard()->field(QStringLiteral("sourceFolder")).toString(), Vfs::WindowsCfApi);
        if (!availability) {
            auto *box = new QMessageBox(QMessageBox::Warning, tr("Virtual files are not supported at the selected location"),
                availability.error(), QMessageBox::Ok, this);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setSizeGripEnabled(false);
            box->layout()->setSizeConstraint(QLayout::SetFixedSize);
            AskHook::open(*box);
            return false;
        }
    }
    // With virtual files the value is an invalid QVariant, which removes the property, including a
    // list from an earlier attempt. A reader can thus tell "no list" from an empty one.
    wizard()->setProperty("selectiveSyncBlackList", useVirtualFiles ? QVariant() : QVariant(_selectiveSync->createBlackList()));
    wizard()->setProperty("useVirtualFiles", QVariant(useVirtualFiles));
    return true;
}

// ----- the wizard -----

FolderWizard::FolderWizard(const AccountPtr &account, QWidget *parent)
    : QWizard(parent)
    , _folderWizardSourcePage(new FolderWizardLocalPath(account))
    , _folderWizardSelectiveSyncPage(new FolderWizardSelectiveSync(account))
{
    setObjectName(QStringLiteral("FolderWizard"));
    setWizardStyle(QWizard::ModernStyle);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // The wizard takes ownership of each page it is given.
    setPage(Page_Source, _folderWizardSourcePage);
    _folderWizardSourcePage->installEventFilter(this);
    // Pages follow each other by rising id, so without the target page the wizard goes from 0
    // straight to 2.
    if (!Theme::instance()->singleSyncFolder()) {
        _folderWizardTargetPage = new FolderWizardRemotePath(account);
        setPage(Page_Target, _folderWizardTargetPage);
        _folderWizardTargetPage->installEventFilter(this);
    }
    setPage(Page_SelectiveSync, _folderWizardSelectiveSyncPage);

    setWindowTitle(tr("Add Folder Sync Connection"));
    setOptions(QWizard::CancelButtonOnLeft);
    setButtonText(QWizard::FinishButton, tr("Add Sync Connection"));
}

FolderWizard::~FolderWizard() = default;

void FolderWizard::reapplyTitleFormat()
{
    // Setting the format again makes the wizard lay out the page header anew.
    setTitleFormat(titleFormat());
}

bool FolderWizard::eventFilter(QObject *watched, QEvent *event)
{
    // Deferred to the next turn of the event loop, so that the page first handles the request
    // itself; the event is passed on, not swallowed. With this as context the call is dropped if
    // the wizard is destroyed before.
    if (event->type() == QEvent::LayoutRequest)
        QTimer::singleShot(0, this, &FolderWizard::reapplyTitleFormat);
    return QWizard::eventFilter(watched, event);
}

void FolderWizard::resizeEvent(QResizeEvent *event)
{
    QWizard::resizeEvent(event);
    QWizardPage *page = currentPage();
    if (!page)
        return;
    // Wrapped text needs more height as the page gets narrower. A page 400 high that needs 460 at
    // its width gets 460 as its minimum height; a layout that does not depend on width answers -1
    // and nothing happens.
    const int heightForWidth = page->heightForWidth(page->width());
    if (page->height() < heightForWidth) {
        page->setMinimumSize(page->minimumSizeHint().width(), heightForWidth);
        reapplyTitleFormat();
    }
}

} // namespace TWC
