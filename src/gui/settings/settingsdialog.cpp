/*
 * Builds the settings window: checkable tool bar entries select the pages of a stacked widget. A
 * triggered entry reaches slotSwitchPage through the exclusive action group; pageWidget then finds
 * its Page in _pageForAction and creates the widget if it has none yet. AccountManager's signals
 * add and remove account entries while the window lives, and _accountActions leads from an account
 * back to its entry when its avatar or name changes. Encryption set-up can start before an
 * account's page exists, so the Page records how it began, and the page is told when it is built.
 */
#include "settings/settingsdialog.h"

#include "account.h"
#include "accountmanager.h"
#include "settings/accountsettings.h"
#include "accountstate.h"
#include "avatarjob.h"
#include "clientsideencryption.h"
#include "configfile.h"
#include "settings/generalsettings.h"
#include "systray.h"
#include "tarnwickgui.h"
#include "theme.h"
#include "tray/usermodel.h"
#include "userinfo.h"

#include <QActionGroup>
#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QPixmap>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

namespace TWC {

namespace {
// Dynamic property of an entry holding the resource path of its icon, from which applyToolBarStyle
// draws the icon again for a new palette.
const char iconPathC[] = "iconPath";
// Filled by applyToolBarStyle: %1 is the palette's base colour, %2 dark, %3 highlight and %4
// highlighted text.
const QString toolBarStyle = QStringLiteral(
    "QToolBar { background: %1; margin: 0; padding: 0; border: none; border-bottom: 1px solid %2; spacing: 0; } "
    "QToolBar QToolButton { background: %1; border: none; border-bottom: 1px solid %2; margin: 0; padding: 5px; } "
    "QToolBar QToolBarExtension { padding:0; } "
    "QToolBar QToolButton:checked { background: %3; color: %4; }");
}

ToolButtonAction::ToolButtonAction(const QIcon &icon, const QString &text, QObject *parent)
    : QWidgetAction(parent)
{
    setText(text);
    setIcon(icon);
}

ToolButtonAction::~ToolButtonAction() = default;

// Called by Qt when the action is put into a container. The button's object name takes the text of
// that moment, so a later setText does not change it.
QWidget *ToolButtonAction::createWidget(QWidget *parent)
{
    auto *toolbar = qobject_cast<QToolBar *>(parent);
    // Only a tool bar gets the custom button; null tells any other container that there is no
    // widget of ours for it.
    if (!toolbar)
        return nullptr;
    auto *btn = new QToolButton(toolbar);
    btn->setObjectName(QStringLiteral("settingsdialog_toolbutton_") + text());
    btn->setDefaultAction(this);
    btn->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // Fixed in width but expanding in height, so the button fills the bar from top to bottom.
    btn->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    return btn;
}

// The order matters: the stack, the tool bar and the page group must exist before addAccountPage
// uses them, and the saved geometry is restored before the first page is built to the stack's
// size.
SettingsDialog::SettingsDialog(tarnWickGui *gui, QWidget *parent)
    : QDialog(parent)
    , _trayGui(gui)
{
    auto *grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    _stack = new QStackedWidget(this);
    _stack->setObjectName(QStringLiteral("stack"));
    _stack->setLineWidth(0);
    grid->addWidget(_stack, 0, 0);
    resize(516, 457);

    _toolBar = new QToolBar(this);
    _toolBar->setIconSize(QSize(32, 32));
    _toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // As the layout's menu bar, the tool bar sits above the grid and takes no cell of it.
    grid->setMenuBar(_toolBar);

    auto *closeAction = new QAction(this);
    closeAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    // Closing by shortcut goes through accept, so the geometry is saved on this way out too.
    connect(closeAction, &QAction::triggered, this, &SettingsDialog::accept);
    addAction(closeAction);

    setObjectName(QStringLiteral("Settings"));
    setWindowTitle(tr("%1 Settings").arg(Theme::instance()->appNameGUI()));

    connect(AccountManager::instance(), &AccountManager::accountAdded, this, &SettingsDialog::accountAdded);
    connect(AccountManager::instance(), &AccountManager::accountRemoved, this, &SettingsDialog::accountRemoved);

    _pageGroup = new QActionGroup(this);
    _pageGroup->setExclusive(true);
    connect(_pageGroup, &QActionGroup::triggered, this, &SettingsDialog::slotSwitchPage);

    // Account entries are inserted to the left of this spacer and the general entry follows it, so
    // its expanding width pushes the general entry to the right end. With accounts A and B, added
    // in that order, the bar reads B, A, spacer, General.
    auto *spacer = new QWidget(this);
    spacer->setMinimumWidth(10);
    spacer->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
    _toolBar->addWidget(spacer);

    _generalAction = createPageAction(QStringLiteral(":/client/theme/settings.svg"), tr("General"));
    _pageGroup->addAction(_generalAction);
    _toolBar->addAction(_generalAction);
    // A Page without an account state is what makes pageWidget build the general page for this
    // entry.
    _pageForAction.insert(_generalAction, Page());

    // The window shows one page: the others are built when first shown. The last entry added (the
    // leftmost) is the one shown; without accounts the general page is the only one.
    const auto accounts = AccountManager::instance()->accounts();
    QAction *newest = nullptr;
    for (const AccountStatePtr &state : accounts)
        newest = addAccountPage(state.data(), true);

    QTimer::singleShot(1, this, &SettingsDialog::showFirstPage);

    auto *showLogWindow = new QAction(this);
    showLogWindow->setShortcut(QKeySequence(Qt::Key_F12));
    connect(showLogWindow, &QAction::triggered, gui, &tarnWickGui::slotToggleLogBrowser);
    addAction(showLogWindow);
    auto *showLogWindow2 = new QAction(this);
    showLogWindow2->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    connect(showLogWindow2, &QAction::triggered, gui, &tarnWickGui::slotToggleLogBrowser);
    addAction(showLogWindow2);

    connect(this, &SettingsDialog::onActivate, gui, &tarnWickGui::slotSettingsDialogActivated);

    applyToolBarStyle();
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    ConfigFile().restoreGeometry(this);

    // The first page is built once the window has its size, and is given the size of the stack before
    // it is shown: it is laid out once, not at a size of its own first and again at the window's.
    layout()->activate();
    // Without accounts, building the general page is enough to show it, because a stacked widget
    // makes the first widget it receives the current one.
    if (newest)
        newest->trigger();
    else
        pageWidget(_generalAction);
}

SettingsDialog::~SettingsDialog() = default;

QWidget *SettingsDialog::currentPage() const
{
    return _stack->currentWidget();
}

void SettingsDialog::changeEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::StyleChange:
    case QEvent::PaletteChange:
    case QEvent::ThemeChange:
        applyToolBarStyle();
        emit styleChanged();
        break;
    case QEvent::ActivationChange:
        // The event also comes when the window loses activation; only gaining it is passed on.
        if (isActiveWindow())
            emit onActivate();
        break;
    default:
        break;
    }
    QDialog::changeEvent(event);
}

// An action without a Page, or one removed meanwhile, leaves the shown page as it is.
void SettingsDialog::slotSwitchPage(QAction *action)
{
    if (QWidget *page = pageWidget(action))
        _stack->setCurrentWidget(page);
}

// Returns the entry's widget, creating it on the first request. The build functions store the
// widget in the Page they get by reference, so nothing may be inserted into or erased from
// _pageForAction while they run.
QWidget *SettingsDialog::pageWidget(QAction *action)
{
    // Looked up with find, since operator[] would insert an empty Page for an unknown action, and
    // an empty Page means the general page.
    const auto it = _pageForAction.find(action);
    if (it == _pageForAction.end())
        return nullptr;
    if (!it->widget) {
        if (it->accountState)
            buildAccountPage(*it);
        else
            buildGeneralPage(*it);
    }
    return it->widget;
}

void SettingsDialog::buildGeneralPage(Page &page)
{
    auto *generalSettings = new GeneralSettings;
    generalSettings->resize(_stack->contentsRect().size());
    _stack->addWidget(generalSettings);
    connect(this, &SettingsDialog::styleChanged, generalSettings, &GeneralSettings::slotStyleChanged);
    connect(AccountManager::instance(), &AccountManager::accountAdded, generalSettings, &GeneralSettings::loadUpdateChannelsList);
    connect(AccountManager::instance(), &AccountManager::accountRemoved, generalSettings, &GeneralSettings::loadUpdateChannelsList);
    connect(AccountManager::instance(), &AccountManager::capabilitiesChanged, generalSettings, &GeneralSettings::loadUpdateChannelsList);
    page.widget = generalSettings;
}

void SettingsDialog::buildAccountPage(Page &page)
{
    using E2eStart = AccountSettings::E2eStart;
    // ByPage is for entries added with startE2e false, as accountAdded does. Otherwise the answer
    // startE2eEncryption gave in addAccountPage chooses between the two ByWindow values, so the
    // page knows that the set-up was already started.
    const E2eStart start = !page.e2eStarted ? E2eStart::ByPage
        : page.connectedAtOpen              ? E2eStart::ByWindowConnected
                                            : E2eStart::ByWindowDisconnected;
    auto *accountSettings = new AccountSettings(page.accountState, this, start);
    accountSettings->setObjectName(QStringLiteral("accountSettings_") + page.name);
    accountSettings->resize(_stack->contentsRect().size());
    // Inserting in front does not change which page is shown unless the stack was empty, so
    // e2eSetUpFinished can build a page in the background. Pages are selected by widget, so their
    // index does not matter.
    _stack->insertWidget(0, accountSettings);
    page.widget = accountSettings;

    connect(accountSettings, &AccountSettings::folderChanged, _trayGui, &tarnWickGui::slotComputeOverallSyncStatus);
    connect(accountSettings, &AccountSettings::openFolderAlias, _trayGui, &tarnWickGui::slotFolderOpenAction);
    connect(accountSettings, &AccountSettings::showIssuesList, this, &SettingsDialog::showIssuesList);
    connect(this, &SettingsDialog::styleChanged, accountSettings, &AccountSettings::slotStyleChanged);
}

// Runs when a set-up started by the window reports its end. The entry is looked up again by its
// action, because the account may have been removed in the meantime.
void SettingsDialog::e2eSetUpFinished(QAction *action)
{
    const auto it = _pageForAction.find(action);
    if (it == _pageForAction.end())
        return;
    if (it->widget) {
        // The page, built since, follows the set-up itself.
        disconnect(it->e2eFinished);
        return;
    }
    const AccountPtr account = it->accountState->account();
    // Without initialized encryption the connection is kept, so a later signal gets another try.
    if (!account || !account->e2e()->isInitialized())
        return;
    // Folders waiting for the keys are taken off the black list by the page, as if it had been open.
    disconnect(it->e2eFinished);
    buildAccountPage(*it);
    // The cast holds because an entry with an account state only ever gets an AccountSettings from
    // buildAccountPage.
    static_cast<AccountSettings *>(it->widget)->slotPossiblyUnblacklistE2EeFoldersAndRestartSync();
}

// Goes by the order in the tool bar, as the hash of pages has none. The first action is the
// account entry added last, or the spacer when there are no accounts; triggering the spacer
// switches nothing, as it is not in the page group.
void SettingsDialog::showFirstPage()
{
    const QList<QAction *> actions = _toolBar->actions();
    if (!actions.empty())
        actions.first()->trigger();
}

void SettingsDialog::showIssuesList(AccountState *account)
{
    UserModel *model = UserModel::instance();
    model->setCurrentUserId(model->findUserIdForAccount(account));
    Systray::instance()->showWindow();
}

int SettingsDialog::iconTextWidth() const
{
    // The width follows from the bar's height: a height of 60 gives 97.08, cut to 97 pixels.
    const auto height = _toolBar->sizeHint().height();
    return static_cast<int>(static_cast<float>(height) * 1.618f);
}

QString SettingsDialog::accountIconText(const Account *account, int width)
{
    QString name = account->prettyName();
    const QUrl url = account->url();
    QString host = url.host(QUrl::FullyDecoded);
    const int port = url.port();
    // QUrl gives -1 when the address names no port. The usual ports 80 and 443 are left out, while
    // 8443 is appended to the host as ":8443".
    if (port > 0 && port != 80 && port != 443)
        host += QLatin1Char(':') + QString::number(port);
    if (width > 0) {
        const QFontMetrics metrics(QApplication::font());
        // The host loses its middle, which keeps its beginning and the port at its end; the name
        // loses its end.
        host = metrics.elidedText(host, Qt::ElideMiddle, width);
        name = metrics.elidedText(name, Qt::ElideRight, width);
    }
    // Both values go into one arg call, so a name that contains "%2" is not itself filled in.
    return QStringLiteral("%1\n%2").arg(name, host);
}

void SettingsDialog::accountAdded(AccountState *s)
{
    // The trigger builds and shows the new page at once, so the encryption set-up is left to the
    // page.
    addAccountPage(s, false)->trigger();
}

QAction *SettingsDialog::addAccountPage(AccountState *s, bool startE2e)
{
    const int width = iconTextWidth();
    const AccountPtr account = s->account();
    const QString text = account->displayName();

    QAction *accountAction = createPageAction(QStringLiteral(":/client/theme/account.svg"), text);
    accountAction->setToolTip(text);
    accountAction->setIconText(accountIconText(account.data(), width));

    // Inserting before the first action makes the newest account the leftmost. The spacer and the
    // general entry are already in the bar, so there is a first action even for the first account.
    _toolBar->insertAction(_toolBar->actions().at(0), accountAction);
    _pageGroup->addAction(accountAction);
    // The raw pointer is only a key, matched with the sender in the avatar and name slots;
    // accountRemoved takes it out again.
    _accountActions.insert(account.data(), accountAction);

    // The hash receives a copy, so the fields, the connection included, are set before the insert.
    Page page;
    page.accountState = s;
    page.name = text;
    if (startE2e) {
        page.e2eStarted = true;
        page.connectedAtOpen = AccountSettings::startE2eEncryption(s, this);
        if (page.connectedAtOpen) {
            page.e2eFinished = connect(account->e2e(), &ClientSideEncryption::initializationFinished, this,
                [this, accountAction] { e2eSetUpFinished(accountAction); });
        }
    }
    _pageForAction.insert(accountAction, page);

    connect(account.data(), &Account::accountChangedAvatar, this, &SettingsDialog::slotAccountAvatarChanged);
    connect(account.data(), &Account::accountChangedDisplayName, this, &SettingsDialog::slotAccountDisplayNameChanged);

    // One fetch for the avatar and the name; later changes arrive through the account's signals. It
    // starts right after the window's first frame, which does not wait for it; an account removed
    // before then is not asked.
    QTimer::singleShot(0, this, [this, state = QPointer<AccountState>(s)] {
        // The pointer is null once the state is deleted; the look-up covers an account that was
        // removed while its state still lives.
        if (!state || !_accountActions.contains(state->account().data()))
            return;
        auto *userInfo = new UserInfo(state, false, true, this);
        // Serves one answer only. It is deleted later, not at once, because it is the sender of
        // the signal being handled.
        connect(userInfo, &UserInfo::fetchedLastInfo, this, [userInfo] { userInfo->deleteLater(); });
        userInfo->setActive(true);
        userInfo->slotFetchInfo();
    });
    return accountAction;
}

// Takes the entry out of the bar and the hash, moves the stack to another page if the removed one
// was shown, and only then schedules the action and the widget for deletion.
void SettingsDialog::accountRemoved(AccountState *s)
{
    for (auto it = _pageForAction.begin(); it != _pageForAction.end(); ++it) {
        if (!it->accountState || it->accountState != s)
            continue;
        // The action, the widget and the connection are taken from the entry before the erase,
        // which destroys it.
        QAction *action = it.key();
        QWidget *widget = it->widget;
        disconnect(it->e2eFinished);
        _pageForAction.erase(it);
        // Must come before showFirstPage, which could otherwise trigger the very entry being
        // removed.
        _toolBar->removeAction(action);
        if (widget && _stack->currentWidget() == widget) {
            // Switches to the leftmost remaining account. If only the spacer and the general entry
            // are left, this changes nothing, and the check that follows notices the unchanged
            // page.
            showFirstPage();
            // Without another account the general page remains, whether built before or not.
            if (_stack->currentWidget() == widget)
                _stack->setCurrentWidget(pageWidget(_generalAction));
        }
        action->deleteLater();
        if (widget)
            widget->deleteLater();
        // The erase made the iterator invalid, so the loop must not go on.
        break;
    }
    if (s->account())
        _accountActions.remove(s->account().data());
    if (AccountManager::instance()->accounts().isEmpty())
        hide();
}

void SettingsDialog::slotAccountAvatarChanged()
{
    // Relies on sender(), so it works only as a slot of an Account's signal; a direct call finds
    // no account and returns.
    auto *account = qobject_cast<Account *>(sender());
    QAction *action = account ? _accountActions.value(account) : nullptr;
    if (!action)
        return;
    const QImage avatar = account->avatar();
    // A null image keeps the present icon.
    if (!avatar.isNull())
        action->setIcon(QPixmap::fromImage(AvatarJob::makeCircularAvatar(avatar)));
}

void SettingsDialog::slotAccountDisplayNameChanged()
{
    auto *account = qobject_cast<Account *>(sender());
    QAction *action = account ? _accountActions.value(account) : nullptr;
    if (!action)
        return;
    // The icon text was set explicitly and does not follow the text, so both are renewed.
    action->setText(account->displayName());
    action->setIconText(accountIconText(account, iconTextWidth()));
}

void SettingsDialog::accept()
{
    ConfigFile().saveGeometry(this);
    QDialog::accept();
}

// Escape and the window's close button end here in QDialog, so the geometry is saved as in accept.
void SettingsDialog::reject()
{
    ConfigFile().saveGeometry(this);
    QDialog::reject();
}

// Called at the end of construction and on style, palette or theme changes; it needs the tool bar
// and the page group.
void SettingsDialog::applyToolBarStyle()
{
    const QPalette pal = palette();
    const QString style = toolBarStyle.arg(pal.base().color().name(), pal.dark().color().name(),
        pal.highlight().color().name(), pal.highlightedText().color().name());
    _toolBar->setStyleSheet(style);

    // The group holds the page entries only, so the spacer is not touched.
    const auto actions = _pageGroup->actions();
    for (QAction *action : actions) {
        const QString iconPath = action->property(iconPathC).toString();
        if (iconPath.isEmpty())
            continue;
        const QIcon icon = Theme::createColorAwareIcon(iconPath, pal);
        // The drawing is kept per palette: an entry that already shows it (the entries just made, or a
        // palette change that keeps the tints) is not updated again, an avatar is replaced.
        if (action->icon().cacheKey() == icon.cacheKey())
            continue;
        action->setIcon(icon);
        // The widget is the button that createWidget made for this entry.
        if (auto *btn = qobject_cast<QToolButton *>(_toolBar->widgetForAction(action)))
            btn->setIcon(icon);
    }
}

QAction *SettingsDialog::createPageAction(const QString &iconPath, const QString &text)
{
    auto *action = new ToolButtonAction(Theme::createColorAwareIcon(iconPath, palette()), text, this);
    // Needed for the exclusive group to keep one entry checked, which the style sheet's checked
    // rule then highlights.
    action->setCheckable(true);
    if (!iconPath.isEmpty())
        action->setProperty(iconPathC, iconPath);
    return action;
}

} // namespace TWC
