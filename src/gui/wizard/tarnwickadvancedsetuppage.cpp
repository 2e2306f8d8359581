// The advanced set-up page: its form, its state towards the wizard and its look.
#include "wizard/tarnwickadvancedsetuppage.h"

#include "settings/elidedlabel.h"
#include "theme.h"
#include "vfs.h"
#include "wizard/qprogressindicator.h"
#include "wizard/tarnwickwizard.h"
#include "wizard/wizardcommon.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QSpinBox>
#include <QVBoxLayout>

namespace TWC {

using namespace WizardCommon;

namespace {

// Plain text keeps markup in a translation or a later setText from being interpreted; the parent
// owns the label.
QLabel *plainLabel(const QString &text, const QString &name, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    return label;
}

void keepSizeWhenHidden(QWidget *widget)
{
    // sizePolicy() returns a copy, so the changed policy has to be set back. With the flag on,
    // hiding the widget leaves its space reserved and its neighbours don't jump.
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
}

QSpacerItem *indent()
{
    return new QSpacerItem(20, 20, QSizePolicy::Fixed, QSizePolicy::Minimum);
}

} // namespace

// The form has to be built first, as the code after it uses widgets and layouts created there.
// Signals are connected before virtual files are preselected at the end, so the preselection runs
// through the same toggled handlers as a later change.
TarnwickAdvancedSetupPage::TarnwickAdvancedSetupPage(TarnwickWizard *wizard)
    : QWizardPage(wizard)
    , _tarnwickWizard(wizard)
    , _progressIndicator(new QProgressIndicator(this))
{
    buildForm();
    for (int i = 0; i < _resolutionWidget->layout()->count(); ++i) {
        if (QWidget *widget = _resolutionWidget->layout()->itemAt(i)->widget())
            keepSizeWhenHidden(widget);
    }

    _localFolderPathLabel = new ElidedLabel(this);
    _localFolderPathLabel->setObjectName(QStringLiteral("localFolderPathLabel"));
    _localFolderPathLabel->setElideMode(Qt::ElideMiddle);
    _localFolderPathLabel->setAlignment(Qt::AlignCenter);
    _localFolderPathLabel->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    _localFolderPathLabel->setTextFormat(Qt::PlainText);
    // Row 3 of the local column is the cell buildForm leaves free, between the folder caption in
    // row 2 and the free space in row 4.
    _locationsGridLayout->addWidget(_localFolderPathLabel, 3, 3);

    // A wizard field follows a button's checked property, so other pages can read this choice by
    // name as a bool. It starts out false because buildForm checks the keep-local radio.
    registerField(QStringLiteral("TWSyncFromScratch"), _cbSyncFromScratch);

    keepSizeWhenHidden(_progressIndicator);
    _resultLayout->addWidget(_progressIndicator);
    _resultLayout->setEnabled(false);
    _progressIndicator->setVisible(false);
    _progressIndicator->stopAnimation();

    // Hides both, then shows the branding's media in them.
    setupTopAndBottomMedia(_topLabel, _bottomLabel);

    customizeHintLabel(_localFolderPathLabel);
    customizeHintLabel(_lFreeSpace);
    customizeHintLabel(_lSyncEverythingSizeLabel);
    customizeHintLabel(_lSelectiveSyncSizeLabel);
    customizeHintLabel(_serverAddressLabel);

    connect(_pbSelectLocalFolder, &QAbstractButton::clicked, this, &TarnwickAdvancedSetupPage::slotSelectFolder);
    // nextId() makes this a final page, so the wizard offers its Finish button here, under the
    // text "Connect".
    setButtonText(QWizard::FinishButton, tr("Connect"));

    Theme *theme = Theme::instance();
    if (theme->enforceVirtualFilesSyncFolder()) {
        _rSyncEverything->setDisabled(true);
        _rSelectiveSync->setDisabled(true);
        _bSelectiveSync->setDisabled(true);
    }

    // setChecked does not emit clicked, but a click on a radio that is not checkable does, without
    // changing its state. The slots can therefore act before the choice becomes checked.
    connect(_rSyncEverything, &QAbstractButton::clicked, this, &TarnwickAdvancedSetupPage::slotSyncEverythingClicked);
    connect(_rSelectiveSync, &QAbstractButton::clicked, this, &TarnwickAdvancedSetupPage::slotSelectiveSyncClicked);
    connect(_bSelectiveSync, &QAbstractButton::clicked, this, &TarnwickAdvancedSetupPage::slotSelectiveSyncClicked);
    connect(_rVirtualFileSync, &QAbstractButton::clicked, this, &TarnwickAdvancedSetupPage::slotVirtualFileSyncClicked);
    // toggled also fires when the radio is checked from code, so every route into virtual files
    // drops the exclusion list and its size text. Leaving the mode restores neither.
    connect(_rVirtualFileSync, &QAbstractButton::toggled, this, [this](bool checked) {
        if (checked) {
            _lSelectiveSyncSizeLabel->clear();
            _selectiveSyncBlacklist.clear();
        }
    });

    _lServerIcon->setPixmap(theme->applicationIcon().pixmap(Theme::isHidpi() ? 128 : 64));

    if (theme->wizardHideExternalStorageConfirmationCheckbox())
        _confCheckBoxExternal->hide();
    if (theme->wizardHideFolderSizeLimitCheckbox()) {
        _confCheckBoxSize->hide();
        _confSpinBox->hide();
        _confTraillingSizeLabel->hide();
    }

    _rVirtualFileSync->setText(virtualFilesText());
    // Preselecting virtual files makes the exclusive group uncheck "everything", whose toggled
    // signal in turn disables the size limit and external-storage controls. With another mode,
    // "everything" stays the default.
    if (TarnwickWizard::bestVfsMode() == Vfs::WindowsCfApi)
        setRadioChecked(_rVirtualFileSync);
}

TarnwickAdvancedSetupPage::~TarnwickAdvancedSetupPage()
{
    // The label is also a child of the page; deleting it detaches it from its parent, so the
    // QWidget destructor does not delete it a second time.
    delete _localFolderPathLabel;
}

// Builds the form from top to bottom: spinner row, top label, server and local columns, sync
// strategies, resolution pair, error label and bottom label. Nested layouts are created without a
// parent and adopted by addLayout, while widgets get a parent that deletes them. The spinner and
// the folder path label are inserted later by the constructor.
void TarnwickAdvancedSetupPage::buildForm()
{
    setObjectName(QStringLiteral("TarnwickAdvancedSetupPage"));
    setWindowTitle(QStringLiteral("Form"));

    _gridLayout2 = new QGridLayout(this);
    _gridLayout2->setObjectName(QStringLiteral("gridLayout_2"));
    _verticalLayout = new QVBoxLayout;
    _verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    _gridLayout2->addLayout(_verticalLayout, 0, 0);

    _resultLayout = new QHBoxLayout;
    _resultLayout->setObjectName(QStringLiteral("resultLayout"));
    _verticalLayout->addLayout(_resultLayout);

    _topLabel = new QLabel(QStringLiteral("TextLabel"), this);
    _topLabel->setObjectName(QStringLiteral("topLabel"));
    _topLabel->setTextFormat(Qt::PlainText);
    _topLabel->setAlignment(Qt::AlignCenter);
    _topLabel->setWordWrap(true);
    _verticalLayout->addWidget(_topLabel);

    _locationsGridLayout = new QGridLayout;
    _locationsGridLayout->setObjectName(QStringLiteral("locationsGridLayout"));
    _locationsGridLayout->setSizeConstraint(QLayout::SetFixedSize);
    // The server column (1) and the local column (3) get twice the stretch of the arrow column
    // (2). The outermost rows and columns hold only spacers, so content belongs in rows 1 to 5 and
    // columns 1 to 3.
    _locationsGridLayout->setColumnStretch(1, 2);
    _locationsGridLayout->setColumnStretch(2, 1);
    _locationsGridLayout->setColumnStretch(3, 2);
    _locationsGridLayout->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 0);
    _locationsGridLayout->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 4);
    _locationsGridLayout->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding), 0, 2);
    _locationsGridLayout->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding), 6, 2);

    // A QLabel shows either text or a pixmap, so the texts of the server icon, arrow and local
    // folder labels last only until their pixmaps are set: the first in the constructor, the other
    // two in customizeStyle.
    _lServerIcon = plainLabel(tr("Avatar"), QStringLiteral("lServerIcon"), this);
    _lServerIcon->setAlignment(Qt::AlignCenter);
    _syncLogoLabel = plainLabel(tr("Sync Logo"), QStringLiteral("syncLogoLabel"), this);
    _syncLogoLabel->setAlignment(Qt::AlignCenter);
    _lLocal = plainLabel(tr("&Local Folder"), QStringLiteral("lLocal"), this);
    _lLocal->setAlignment(Qt::AlignCenter);
    _userNameLabel = plainLabel(tr("Username"), QStringLiteral("userNameLabel"), this);
    _localFolderDescriptionLabel = plainLabel(tr("Local Folder"), QStringLiteral("localFolderDescriptionLabel"), this);
    for (QLabel *bold : { _userNameLabel, _localFolderDescriptionLabel }) {
        QFont font = bold->font();
        font.setWeight(QFont::Bold);
        bold->setFont(font);
        bold->setAlignment(Qt::AlignCenter);
    }
    _serverAddressLabel = plainLabel(tr("Server address"), QStringLiteral("serverAddressLabel"), this);
    _serverAddressLabel->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    _serverAddressLabel->setWordWrap(true);
    _lFreeSpace = plainLabel(tr("Free space"), QStringLiteral("lFreeSpace"), this);
    _lFreeSpace->setWordWrap(true);
    _lFreeSpace->setAlignment(Qt::AlignCenter);
    _pbSelectLocalFolder = new QPushButton(tr("Choose different folder"), this);
    _pbSelectLocalFolder->setObjectName(QStringLiteral("pbSelectLocalFolder"));
    // Push buttons in a dialog are auto-default; without this, Enter could open the folder choice
    // instead of triggering the wizard's own button.
    _pbSelectLocalFolder->setAutoDefault(false);
    _lLocal->setBuddy(_pbSelectLocalFolder);

    _locationsGridLayout->addWidget(_lServerIcon, 1, 1);
    _locationsGridLayout->addWidget(_syncLogoLabel, 1, 2);
    _locationsGridLayout->addWidget(_lLocal, 1, 3);
    _locationsGridLayout->addWidget(_userNameLabel, 2, 1);
    _locationsGridLayout->addWidget(_localFolderDescriptionLabel, 2, 3);
    // Spans rows 3 and 4, so that a wrapped address can use the height of the folder path and the
    // free space on the other side.
    _locationsGridLayout->addWidget(_serverAddressLabel, 3, 1, 2, 1);
    _locationsGridLayout->addWidget(_lFreeSpace, 4, 3);
    _locationsGridLayout->addWidget(_pbSelectLocalFolder, 5, 3);
    _verticalLayout->addLayout(_locationsGridLayout);

    auto *horizontalLayout2 = new QHBoxLayout;
    horizontalLayout2->setObjectName(QStringLiteral("horizontalLayout_2"));
    auto *verticalLayout7 = new QVBoxLayout;
    verticalLayout7->setObjectName(QStringLiteral("verticalLayout_7"));
    horizontalLayout2->addLayout(verticalLayout7);
    _wSyncStrategy = new QVBoxLayout;
    _wSyncStrategy->setObjectName(QStringLiteral("wSyncStrategy"));
    verticalLayout7->addLayout(_wSyncStrategy);

    auto *row5 = new QHBoxLayout;
    row5->setObjectName(QStringLiteral("horizontalLayout_5"));
    _rSyncEverything = new QRadioButton(tr("Synchronize everything from server"), this);
    _rSyncEverything->setObjectName(QStringLiteral("rSyncEverything"));
    // Checked before the group and the toggled connections exist, so no handler runs; the
    // dependent controls are enabled by default and already match.
    _rSyncEverything->setChecked(true);
    _lSyncEverythingSizeLabel = plainLabel(tr("Size"), QStringLiteral("lSyncEverythingSizeLabel"), this);
    row5->addWidget(_rSyncEverything);
    row5->addWidget(_lSyncEverythingSizeLabel);
    row5->addStretch();
    _wSyncStrategy->addLayout(row5);

    auto *row6 = new QHBoxLayout;
    row6->setObjectName(QStringLiteral("horizontalLayout_6"));
    row6->addItem(indent());
    _confCheckBoxSize = new QCheckBox(tr("Ask before syncing folders larger than"), this);
    _confCheckBoxSize->setObjectName(QStringLiteral("confCheckBoxSize"));
    _confSpinBox = new QSpinBox(this);
    _confSpinBox->setObjectName(QStringLiteral("confSpinBox"));
    // QSpinBox stops at 99 by default. The maximum must be raised before a larger initial value is
    // set, or that value would be clamped.
    _confSpinBox->setMaximum(999999);
    _confSpinBox->setValue(99);
    _confSpinBox->setFocusPolicy(Qt::StrongFocus);
    _confTraillingSizeLabel
        = plainLabel(tr("MB", "Trailing part of \"Ask confirmation before syncing folder larger than\" "),
            QStringLiteral("confTraillingSizeLabel"), this);
    row6->addWidget(_confCheckBoxSize);
    row6->addWidget(_confSpinBox);
    row6->addWidget(_confTraillingSizeLabel);
    row6->addStretch();
    _wSyncStrategy->addLayout(row6);

    auto *row8 = new QHBoxLayout;
    row8->setObjectName(QStringLiteral("horizontalLayout_8"));
    row8->addItem(indent());
    _confCheckBoxExternal = new QCheckBox(tr("Ask before syncing external storages"), this);
    _confCheckBoxExternal->setObjectName(QStringLiteral("confCheckBoxExternal"));
    row8->addWidget(_confCheckBoxExternal);
    row8->addStretch();
    _wSyncStrategy->addLayout(row8);

    auto *row10 = new QHBoxLayout;
    row10->setObjectName(QStringLiteral("horizontalLayout_10"));
    // The radio has no text of its own; the button next to it serves as its caption, and a click
    // on either reaches slotSelectiveSyncClicked.
    _rSelectiveSync = new QRadioButton(QString(), this);
    _rSelectiveSync->setObjectName(QStringLiteral("rSelectiveSync"));
    // A click on a non-checkable radio emits clicked but does not select it, so the previous
    // strategy stays chosen until setRadioChecked makes this one checkable and checks it.
    _rSelectiveSync->setCheckable(false);
    _bSelectiveSync = new QPushButton(tr("Choose what to sync"), this);
    _bSelectiveSync->setObjectName(QStringLiteral("bSelectiveSync"));
    _bSelectiveSync->setAutoDefault(false);
    _lSelectiveSyncSizeLabel = plainLabel(QString(), QStringLiteral("lSelectiveSyncSizeLabel"), this);
    row10->addWidget(_rSelectiveSync);
    row10->addWidget(_bSelectiveSync);
    row10->addWidget(_lSelectiveSyncSizeLabel);
    row10->addStretch();
    _wSyncStrategy->addLayout(row10);

    _lVirtualFileSync = new QHBoxLayout;
    _lVirtualFileSync->setObjectName(QStringLiteral("lVirtualFileSync"));
    _rVirtualFileSync = new QRadioButton(QStringLiteral("Use virtual files !PLACEHOLDER!"), this);
    _rVirtualFileSync->setObjectName(QStringLiteral("rVirtualFileSync"));
    _rVirtualFileSync->setCheckable(false);
    _lVirtualFileSync->addWidget(_rVirtualFileSync);
    _lVirtualFileSync->addStretch();
    _wSyncStrategy->addLayout(_lVirtualFileSync);

    _resolutionWidget = new QWidget(this);
    _resolutionWidget->setObjectName(QStringLiteral("resolutionWidget"));
    // Passing the widget installs the layout on it; the constructor relies on that when it walks
    // _resolutionWidget->layout().
    auto *resolutionLayout = new QVBoxLayout(_resolutionWidget);
    resolutionLayout->setObjectName(QStringLiteral("resolutionWidgetLayout"));
    resolutionLayout->setSpacing(6);
    resolutionLayout->setContentsMargins(0, 2, 0, 0);
    _syncModeLabel = new QLabel(tr("Status message"), _resolutionWidget);
    _syncModeLabel->setObjectName(QStringLiteral("syncModeLabel"));
    QFont modeFont = _syncModeLabel->font();
    modeFont.setPointSize(9);
    modeFont.setWeight(QFont::Bold);
    _syncModeLabel->setFont(modeFont);
    _syncModeLabel->setTextFormat(Qt::AutoText);
    _syncModeLabel->setAlignment(Qt::AlignCenter);
    _syncModeLabel->setWordWrap(false);
    _rKeepLocal = new QRadioButton(tr("Keep local data"), _resolutionWidget);
    _rKeepLocal->setObjectName(QStringLiteral("rKeepLocal"));
    _rKeepLocal->setChecked(true);
    _cbSyncFromScratch = new QRadioButton(tr("Erase local folder and start a clean sync"), _resolutionWidget);
    _cbSyncFromScratch->setObjectName(QStringLiteral("cbSyncFromScratch"));
    _cbSyncFromScratch->setToolTip(tr(
        "<html><head/><body><p>If this box is checked, existing content in the local folder will be erased to start a "
        "clean sync from the server.</p><p>Do not check this if the local content should be uploaded to the servers "
        "folder.</p></body></html>"));
    resolutionLayout->addWidget(_syncModeLabel);
    resolutionLayout->addWidget(_rKeepLocal);
    resolutionLayout->addWidget(_cbSyncFromScratch);
    verticalLayout7->addWidget(_resolutionWidget);
    _verticalLayout->addLayout(horizontalLayout2);

    _errorLabel = new QLabel(QStringLiteral("TextLabel"), this);
    _errorLabel->setObjectName(QStringLiteral("errorLabel"));
    _errorLabel->setTextFormat(Qt::PlainText);
    _verticalLayout->addWidget(_errorLabel);

    _bottomLabel = new QLabel(QStringLiteral("TextLabel"), this);
    _bottomLabel->setObjectName(QStringLiteral("bottomLabel"));
    _bottomLabel->setTextFormat(Qt::PlainText);
    _verticalLayout->addWidget(_bottomLabel);

    // Explicit groups: radios that merely share a parent would also take in the resolution's pair below them.
    auto *strategyGroup = new QButtonGroup(this);
    strategyGroup->setObjectName(QStringLiteral("syncStrategyGroup"));
    for (QRadioButton *radio : { _rSyncEverything, _rSelectiveSync, _rVirtualFileSync })
        strategyGroup->addButton(radio);
    auto *resolutionGroup = new QButtonGroup(_resolutionWidget);
    resolutionGroup->setObjectName(QStringLiteral("resolutionGroup"));
    resolutionGroup->addButton(_rKeepLocal);
    resolutionGroup->addButton(_cbSyncFromScratch);

    // Only "everything" has a size limit and an external-storage question.
    for (QWidget *dependent : std::initializer_list<QWidget *> {
             _confCheckBoxSize, _confSpinBox, _confTraillingSizeLabel, _confCheckBoxExternal })
        connect(_rSyncEverything, &QAbstractButton::toggled, dependent, &QWidget::setEnabled);
}

// -1 tells QWizard that no page follows, whatever pages are registered after this one.
int TarnwickAdvancedSetupPage::nextId() const
{
    return -1;
}

// While the page is shown, QWizard asks again when completeChanged is emitted, so code that
// changes _checking or _localFolderValid has to emit it afterwards.
bool TarnwickAdvancedSetupPage::isComplete() const
{
    return !_checking && _localFolderValid;
}

// The folder is kept as a property of the wizard, not in this page. If the property is missing,
// the invalid QVariant turns into an empty string.
QString TarnwickAdvancedSetupPage::localFolder() const
{
    return _tarnwickWizard->property("localFolder").toString();
}

QStringList TarnwickAdvancedSetupPage::selectiveSyncBlacklist() const
{
    return _selectiveSyncBlacklist;
}

bool TarnwickAdvancedSetupPage::useVirtualFileSync() const
{
    return _rVirtualFileSync->isChecked();
}

// The check box keeps its tick when another strategy disables it, so its own state is not enough:
// a ticked box with virtual files chosen gives false.
bool TarnwickAdvancedSetupPage::isConfirmBigFolderChecked() const
{
    return _rSyncEverything->isChecked() && _confCheckBoxSize->isChecked();
}

// An empty name is ignored and leaves the earlier folder in place, so this cannot be used to reset
// it.
void TarnwickAdvancedSetupPage::setRemoteFolder(const QString &remoteFolder)
{
    if (!remoteFolder.isEmpty())
        _remoteFolder = remoteFolder;
}

// Ends the busy state after success. The flags are set before completeChanged, because the wizard
// calls isComplete() in response and would otherwise still see _checking as true.
void TarnwickAdvancedSetupPage::directoriesCreated()
{
    _checking = false;
    _created = true;
    _resultLayout->setEnabled(false);
    _progressIndicator->setVisible(false);
    _progressIndicator->stopAnimation();
    emit completeChanged();
}

// Ends the check with or without an error, so a valid folder makes the page complete again and the
// user can retry. An empty string only hides the label; the old text stays in it.
void TarnwickAdvancedSetupPage::setErrorString(const QString &errorString)
{
    if (errorString.isEmpty()) {
        _errorLabel->setVisible(false);
    } else {
        _errorLabel->setVisible(true);
        _errorLabel->setText(errorString);
    }
    _checking = false;
    emit completeChanged();
}

void TarnwickAdvancedSetupPage::setRadioChecked(QRadioButton *radio)
{
    // The two special choices are reached only through their own flows, never by a plain click.
    radio->setCheckable(true);
    // setChecked has no effect on a non-checkable button, hence the order. Going from selective
    // sync to virtual files, the group first unchecks _rSelectiveSync, which then stops being
    // checkable below; _rSyncEverything stays checkable throughout.
    radio->setChecked(true);
    if (radio != _rSelectiveSync)
        _rSelectiveSync->setCheckable(false);
    if (radio != _rVirtualFileSync)
        _rVirtualFileSync->setCheckable(false);
}

// Translations must keep the %1 for the suffix. The mode test matches the one behind the
// preselection in the constructor, so a choice marked experimental is not preselected there.
QString TarnwickAdvancedSetupPage::virtualFilesText() const
{
    const QString suffix = TarnwickWizard::bestVfsMode() == Vfs::WindowsCfApi ? QString() : tr("(experimental)");
    return tr("Use &virtual files instead of downloading content immediately %1").arg(suffix);
}

void TarnwickAdvancedSetupPage::slotStyleChanged()
{
    customizeStyle();
}

// Pixmaps already set do not follow the palette by themselves, so colours and images are worked
// out anew on each call, which may be repeated after any style change.
void TarnwickAdvancedSetupPage::customizeStyle()
{
    if (_progressIndicator) {
        const bool dark = Theme::isDarkColor(palette().color(QPalette::Window));
        _progressIndicator->setColor(dark ? Qt::white : Qt::black);
    }
    _syncLogoLabel->setPixmap(
        Theme::createColorAwareIcon(QStringLiteral(":/client/theme/sync-arrow.svg"), palette()).pixmap(50, 50));
    const QString folderImage = Theme::instance()->isBranded()
        ? Theme::hidpiFileName(QStringLiteral("folder.png"), palette().color(QPalette::Window))
        : Theme::hidpiFileName(QStringLiteral(":/client/theme/colored/folder.png"));
    _lLocal->setPixmap(QPixmap(folderImage));
}

} // namespace TWC
