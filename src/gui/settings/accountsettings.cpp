#include "settings/accountsettings.h"
#include "settings/accountsettings_p.h"

#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "clientsideencryption.h"
#include "configfile.h"
#include "creds/abstractcredentials.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "settings/folderstatusdelegate.h"
#include "guiutility.h"
#include "settings/networksettings.h"
#include "platform/registry.h"
#include "systray.h"
#include "theme.h"
#include "settings/tooltipupdater.h"
#include "utility.h"

#include <QAction>
#include <QCursor>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPropertyAnimation>
#include <QSet>
#include <QSpacerItem>
#include <QStringBuilder>
#include <QStyleOptionViewItem>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

namespace TWC {

Q_LOGGING_CATEGORY(lcAccountSettings, "quillmere.gui.account.settings", QtInfoMsg)

namespace {

const char errStyle[] = "color:#ffffff; background-color:#bb4d4d;padding:5px;"
                        "border-width: 1px; border-style: solid; border-color: #aaaaaa;"
                        "border-radius:5px;";

bool needsEscaping(QStringView text)
{
    for (const QChar c : text) {
        if (c == QLatin1Char('<') || c == QLatin1Char('>') || c == QLatin1Char('&') || c == QLatin1Char('"'))
            return true;
    }
    return false;
}

template <typename T>
T *named(T *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

} // namespace

void Ui::AccountSettings::setupUi(QWidget *page)
{
    if (page->objectName().isEmpty())
        page->setObjectName(QStringLiteral("TWC__AccountSettings"));
    page->resize(1028, 871);
    page->setWindowTitle(TWC::AccountSettings::tr("Form"));
    auto *grid = new QGridLayout(page);

    accountStatus = named(new QWidget(page), "accountStatus");
    auto *statusGrid = new QGridLayout(accountStatus);
    statusGrid->setContentsMargins(0, 0, 0, 0);
    sslButton = named(new SslButton(accountStatus), "sslButton");
    statusGrid->addWidget(sslButton, 0, 0);
    connectLabel = named(new QLabel(TWC::AccountSettings::tr("Connected with <server> as <user>"), accountStatus), "connectLabel");
    connectLabel->setTextFormat(Qt::RichText);
    connectLabel->setWordWrap(true);
    // Its text carries the server's own words (version, error messages): links go through
    // linkActivated to the browser, http and https only, never to the desktop as they are.
    connectLabel->setOpenExternalLinks(false);
    connectLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    statusGrid->addWidget(connectLabel, 0, 1);
    grid->addWidget(accountStatus, 0, 0);

    encryptionMessage = named(new MessageBar(page), "encryptionMessage");
    grid->addWidget(encryptionMessage, 1, 0);

    auto *storageGroupBox = new QHBoxLayout;
    storageGroupBox->setObjectName(QStringLiteral("storageGroupBox"));
    quotaInfoLabel = named(new QLabel(TWC::AccountSettings::tr("Storage space: …"), page), "quotaInfoLabel");
    quotaInfoLabel->setTextFormat(Qt::PlainText);
    quotaInfoLabel->setWordWrap(false);
    quotaInfoLabel->setToolTip(QString());
    storageGroupBox->addWidget(quotaInfoLabel);
    quotaProgressBar = named(new QProgressBar(page), "quotaProgressBar");
    quotaProgressBar->setEnabled(false);
    quotaProgressBar->setMaximum(100);
    quotaProgressBar->setValue(-1);
    quotaProgressBar->setTextVisible(false);
    quotaProgressBar->setMaximumHeight(7);
    storageGroupBox->addWidget(quotaProgressBar);
    grid->addLayout(storageGroupBox, 2, 0);

    tabWidget = named(new QTabWidget(page), "tabWidget");
    standardSyncTab = named(new QWidget, "standardSyncTab");
    auto *syncLayout = new QVBoxLayout(standardSyncTab);
    syncLayout->setContentsMargins(0, 0, 0, 0);
    _folderList = named(new FolderStatusView(standardSyncTab), "_folderList");
    _folderList->setContextMenuPolicy(Qt::CustomContextMenu);
    _folderList->setAutoFillBackground(false);
    _folderList->setFrameShape(QFrame::NoFrame);
    _folderList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _folderList->setAnimated(true);
    syncLayout->addWidget(_folderList);
    tabWidget->addTab(standardSyncTab, TWC::AccountSettings::tr("Standard file sync"));
    // This edition has no virtual-file tab: the widget stays out of the tab bar (a tab added and
    // taken away again lays the bar out twice).
    fileProviderTab = named(new QWidget(tabWidget), "fileProviderTab");
    fileProviderTab->hide();
    connectionSettingsTab = named(new QWidget, "connectionSettingsTab");
    tabWidget->addTab(connectionSettingsTab, TWC::AccountSettings::tr("Connection settings"));
    tabWidget->setCurrentIndex(0);
    grid->addWidget(tabWidget, 3, 0);

    selectiveSyncStatus = named(new QWidget(page), "selectiveSyncStatus");
    auto *statusRow = new QHBoxLayout(selectiveSyncStatus);
    statusRow->setContentsMargins(0, 0, 0, 0);
    // Its text is given when it is first shown (most pages never show it): a rich text costs a
    // document of its own.
    selectiveSyncLabel = named(new QLabel(selectiveSyncStatus), "selectiveSyncLabel");
    selectiveSyncLabel->setTextFormat(Qt::RichText);
    selectiveSyncLabel->setWordWrap(true);
    selectiveSyncLabel->setOpenExternalLinks(true);
    statusRow->addWidget(selectiveSyncLabel, 1);
    selectiveSyncButtons = named(new QWidget(selectiveSyncStatus), "selectiveSyncButtons");
    auto *buttonRow = new QHBoxLayout(selectiveSyncButtons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    selectiveSyncCancel = named(new QPushButton(TWC::AccountSettings::tr("Cancel"), selectiveSyncButtons), "selectiveSyncCancel");
    buttonRow->addWidget(selectiveSyncCancel);
    selectiveSyncApply = named(new QPushButton(TWC::AccountSettings::tr("Apply"), selectiveSyncButtons), "selectiveSyncApply");
    buttonRow->addWidget(selectiveSyncApply);
    statusRow->addWidget(selectiveSyncButtons);
    grid->addWidget(selectiveSyncStatus, 4, 0);

    bigFolderUi = named(new QWidget(page), "bigFolderUi");
    auto *bigLayout = new QVBoxLayout(bigFolderUi);
    bigLayout->setContentsMargins(0, 0, 0, 0);
    selectiveSyncNotification = named(new QLabel(bigFolderUi), "selectiveSyncNotification");
    selectiveSyncNotification->setWordWrap(true);
    bigLayout->addWidget(selectiveSyncNotification);
    auto *bigButtons = new QHBoxLayout;
    bigButtons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    bigFolderSyncAll = named(new QPushButton(TWC::AccountSettings::tr("Synchronize all"), bigFolderUi), "bigFolderSyncAll");
    bigButtons->addWidget(bigFolderSyncAll);
    bigFolderSyncNone = named(new QPushButton(TWC::AccountSettings::tr("Synchronize none"), bigFolderUi), "bigFolderSyncNone");
    bigButtons->addWidget(bigFolderSyncNone);
    bigFolderApply = named(new QPushButton(TWC::AccountSettings::tr("Apply manual changes"), bigFolderUi), "bigFolderApply");
    bigButtons->addWidget(bigFolderApply);
    bigLayout->addLayout(bigButtons);
    grid->addWidget(bigFolderUi, 5, 0);
}

AccountSettings::AccountSettings(AccountState *accountState, QWidget *parent, E2eStart e2eStart)
    : QWidget(parent)
    , _ui(new Ui::AccountSettings)
    , _model(nullptr)
    , _accountState(accountState)
    , _userInfo(accountState, false, true)
{
    _ui->setupUi(this);

    _model = new FolderStatusModel;
    if (_accountState) // none: the page only says so
        _model->attachAccountState(_accountState);
    _model->setParent(this);

    _delegate = new FolderStatusDelegate;
    _delegate->setParent(this);
    connect(this, &AccountSettings::styleChanged, _delegate, &FolderStatusDelegate::slotStyleChanged);

    FolderStatusView *view = _ui->_folderList;
    view->header()->hide();
    view->setItemDelegate(_delegate);
    view->setModel(_model);
    view->setMinimumWidth(300);
    new ToolTipUpdater(view);

    // The network form is built when its tab is first shown: most pages are opened and closed
    // without it.
    connect(_ui->tabWidget, &QTabWidget::currentChanged, this, [this](int index) {
        QWidget *tab = _ui->connectionSettingsTab;
        if (_ui->tabWidget->widget(index) != tab || tab->layout())
            return;
        auto *connectionLayout = new QVBoxLayout(tab);
        connectionLayout->setContentsMargins(0, 0, 0, 0);
        auto *form = new NetworkSettings(_accountState ? _accountState->account() : AccountPtr(), tab);
        connectionLayout->addWidget(form);
        form->show(); // the tab is shown already
    });

    auto *changer = new MouseCursorChanger(this);
    changer->folderList = view;
    changer->model = _model;
    view->setAttribute(Qt::WA_MouseTracking);
    view->setAttribute(Qt::WA_Hover);
    view->installEventFilter(changer);

    connect(this, &AccountSettings::removeAccountFolders, AccountManager::instance(), &AccountManager::removeAccountFolders);
    connect(view, &QWidget::customContextMenuRequested, this, &AccountSettings::slotCustomContextMenuRequested);
    connect(view, &QAbstractItemView::clicked, this, &AccountSettings::slotFolderListClicked);
    connect(view, &QTreeView::expanded, this, &AccountSettings::refreshSelectiveSyncStatus);
    connect(view, &QTreeView::collapsed, this, &AccountSettings::refreshSelectiveSyncStatus);
    connect(_ui->selectiveSyncNotification, &QLabel::linkActivated, this, &AccountSettings::slotLinkActivated);
    connect(_ui->connectLabel, &QLabel::linkActivated, this, [this](const QString &link) { Utility::openBrowser(QUrl(link), this); });
    connect(_model, &FolderStatusModel::suggestExpand, view, &QTreeView::expand);
    connect(_model, &FolderStatusModel::dirtyChanged, this, &AccountSettings::refreshSelectiveSyncStatus);

    // The notice is filled by slotAccountStateChanged below, whatever the state.
    connect(_model, &QAbstractItemModel::rowsInserted, this, &AccountSettings::refreshSelectiveSyncStatus);

    auto *syncNowAction = new QAction(this);
    syncNowAction->setShortcut(QKeySequence(Qt::Key_F6));
    connect(syncNowAction, &QAction::triggered, this, &AccountSettings::slotScheduleCurrentFolder);
    addAction(syncNowAction);
    auto *syncNowWithRemoteDiscovery = new QAction(this);
    syncNowWithRemoteDiscovery->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F6));
    connect(syncNowWithRemoteDiscovery, &QAction::triggered, this, &AccountSettings::slotScheduleCurrentFolderForceRemoteDiscovery);
    addAction(syncNowWithRemoteDiscovery);

    _ui->selectiveSyncApply->setEnabled(false);
    _ui->selectiveSyncStatus->setVisible(false);
    _ui->selectiveSyncButtons->setVisible(false);
    _ui->selectiveSyncLabel->hide();
    _ui->bigFolderUi->setVisible(false);

    connect(_model, &QAbstractItemModel::dataChanged, this, &AccountSettings::slotSelectiveSyncChanged);
    connect(_ui->selectiveSyncApply, &QAbstractButton::clicked, this, &AccountSettings::slotHideSelectiveSyncWidget);
    connect(_ui->selectiveSyncCancel, &QAbstractButton::clicked, this, &AccountSettings::slotHideSelectiveSyncWidget);
    connect(_ui->selectiveSyncApply, &QAbstractButton::clicked, _model, &FolderStatusModel::slotApplySelectiveSync);
    connect(_ui->selectiveSyncCancel, &QAbstractButton::clicked, _model, &FolderStatusModel::resetFolders);
    connect(_ui->bigFolderApply, &QAbstractButton::clicked, _model, &FolderStatusModel::slotApplySelectiveSync);
    connect(_ui->bigFolderSyncAll, &QAbstractButton::clicked, _model, &FolderStatusModel::slotSyncAllPendingBigFolders);
    connect(_ui->bigFolderSyncNone, &QAbstractButton::clicked, _model, &FolderStatusModel::slotSyncNoPendingBigFolders);
    if (FolderMan *folderMan = FolderMan::instance())
        connect(folderMan, &FolderMan::folderListChanged, _model, &FolderStatusModel::resetFolders);
    connect(this, &AccountSettings::folderChanged, _model, &FolderStatusModel::resetFolders);

    const bool connectedAtOpen = e2eStart == E2eStart::ByPage ? _accountState && _accountState->isConnected()
                                                              : e2eStart == E2eStart::ByWindowConnected;
    _e2eStartedByWindow = e2eStart == E2eStart::ByWindowConnected;
    if (connectedAtOpen)
        setupE2eEncryption();
    else
        _ui->encryptionMessage->setText(tr("End-to-end encryption has not been initialized on this account."));
    _ui->encryptionMessage->setCloseButtonVisible(false);

    _ui->connectLabel->setText(tr("No account configured."));

    if (_accountState)
        connect(_accountState, &AccountState::stateChanged, this, &AccountSettings::slotAccountStateChanged);
    slotAccountStateChanged();

    connect(&_userInfo, &UserInfo::quotaUpdated, this, &AccountSettings::slotUpdateQuota);

    customizeStyle();

    if (_accountState && _accountState->account()) {
        ClientSideEncryption *e2e = _accountState->account()->e2e();
        if (Systray *tray = Systray::instance(); e2e && tray) {
            connect(e2e, &ClientSideEncryption::startingDiscoveryEncryptionUsbToken, tray, &Systray::createEncryptionTokenDiscoveryDialog, Qt::UniqueConnection);
            connect(e2e, &ClientSideEncryption::finishedDiscoveryEncryptionUsbToken, tray, &Systray::destroyEncryptionTokenDiscoveryDialog, Qt::UniqueConnection);
        }
    }
}

AccountSettings::~AccountSettings()
{
    delete _ui;
}

void AccountSettings::slotAccountStateChanged()
{
    const AccountState::State state = _accountState ? _accountState->state() : AccountState::Disconnected;
    if (state != AccountState::Disconnected) {
        _ui->sslButton->setAccountState(_accountState);
        if (FolderMan *folderMan = FolderMan::instance()) {
            for (Folder *folder : folderMan->map())
                _model->slotUpdateFolderState(folder);
        }

        const AccountPtr account = _accountState->account();
        QUrl safeUrl(account->url());
        safeUrl.setPassword(QString());
        const QString escapedUrl = Utility::escape(safeUrl.toString());
        const QString server = QStringLiteral("<a href=\"%1\">%2</a>").arg(escapedUrl, escapedUrl);
        QString serverWithUser = server;
        if (AbstractCredentials *credentials = account->credentials()) {
            QString user = account->davDisplayName();
            if (user.isEmpty())
                user = credentials->user();
            serverWithUser = tr("%1 as %2").arg(server, Utility::escape(user));
        }
        const QString appName = Utility::escape(Theme::instance()->appNameGUI());

        switch (state) {
        case AccountState::SignedOut:
            showConnectionLabel(tr("Signed out from %1.").arg(serverWithUser));
            break;
        case AccountState::Connected: {
            QStringList errors;
            if (account->serverVersionUnsupported())
                errors << tr("The server version %1 is unsupported! Proceed at your own risk.").arg(Utility::escape(account->serverVersion()));
            showConnectionLabel(tr("Connected to %1.").arg(serverWithUser), errors);
            break;
        }
        case AccountState::ServiceUnavailable:
            showConnectionLabel(tr("Server %1 is temporarily unavailable.").arg(server));
            break;
        case AccountState::RedirectDetected:
            showConnectionLabel(tr("Server %1 is currently being redirected, or your connection is behind a captive portal.").arg(server));
            break;
        case AccountState::MaintenanceMode:
            showConnectionLabel(tr("Server %1 is currently in maintenance mode.").arg(server));
            break;
        case AccountState::NetworkError:
            showConnectionLabel(tr("Unable to connect to %1.").arg(appName), _accountState->connectionErrors());
            break;
        case AccountState::ConfigurationError:
            showConnectionLabel(tr("Server configuration error: %1 at %2.").arg(appName, server), _accountState->connectionErrors());
            break;
        case AccountState::AskingCredentials:
            showConnectionLabel(tr("Connecting to %1 …").arg(serverWithUser));
            break;
        case AccountState::NeedToSignTermsOfService:
            showConnectionLabel(tr("You need to accept the terms of service at %1.").arg(server));
            break;
        case AccountState::Disconnected:
            break;
        }
    } else {
        showConnectionLabel(tr("No %1 connection configured.").arg(Utility::escape(Theme::instance()->appNameGUI())));
    }

    QTreeView *view = _ui->_folderList;
    view->setItemsExpandable(state == AccountState::Connected);
    if (state == AccountState::Connected) {
        if (_model->isDirty())
            doExpand();
        refreshSelectiveSyncStatus();
        checkClientSideEncryptionState();
    } else {
        for (int row = 0; row < _model->rowCount(); ++row) {
            const QModelIndex index = _model->index(row, 0);
            if (view->isExpanded(index))
                view->collapse(index);
        }
        refreshSelectiveSyncStatus();
    }
}

void AccountSettings::showConnectionLabel(const QString &message, QStringList errors)
{
    if (errors.isEmpty()) {
        QString text = message;
        Theme::replaceLinkColorStringBackgroundAware(text);
        _ui->connectLabel->setText(text);
        _ui->connectLabel->setToolTip(QString());
        _ui->connectLabel->setStyleSheet(QString());
    } else {
        // The errors are the server's and the network's words: text, never markup.
        for (QString &error : errors)
            error = Utility::escape(error);
        errors.prepend(message);
        QString text = errors.join(QLatin1String("<br>"));
        qCDebug(lcAccountSettings) << text;
        Theme::replaceLinkColorString(text, QColor(0xc1, 0xc8, 0xe6));
        _ui->connectLabel->setText(text);
        _ui->connectLabel->setToolTip(QString());
        _ui->connectLabel->setStyleSheet(QLatin1String(errStyle));
    }
    // A child never hidden shows with the page; showing it explicitly would lay its rich text out
    // once more, before the page has its size.
    QWidget *status = _ui->accountStatus;
    const bool shown = !message.isEmpty();
    const bool explicitlyHidden = status->isHidden() && status->testAttribute(Qt::WA_WState_ExplicitShowHide);
    if (shown == explicitlyHidden)
        status->setVisible(shown);
}

void AccountSettings::slotUpdateQuota(qint64 total, qint64 used)
{
    if (total > 0) {
        _ui->quotaProgressBar->setVisible(true);
        _ui->quotaProgressBar->setEnabled(true);
        const double percent = double(used) / double(total) * 100;
        // std::round takes halves away from zero.
        _ui->quotaProgressBar->setValue(int(std::min(100.0, std::round(percent))));
        const QString usedStr = Utility::octetsToString(used);
        const QString totalStr = Utility::octetsToString(total);
        const QString percentStr = Utility::compactFormatDouble(percent, 1);
        const QString toolTip = tr("%1 (%3%) of %2 in use. Some folders, including network mounted or shared folders, might have different limits.")
                                    .arg(usedStr, totalStr, percentStr);
        _ui->quotaInfoLabel->setText(tr("%1 of %2 in use").arg(usedStr, totalStr));
        _ui->quotaInfoLabel->setToolTip(toolTip);
        _ui->quotaProgressBar->setToolTip(toolTip);
        return;
    }
    _ui->quotaProgressBar->setVisible(false);
    _ui->quotaInfoLabel->setToolTip(QString());
    if (total == 0 || total == -1)
        _ui->quotaInfoLabel->setText(tr("Currently there is no storage usage information available."));
    else
        _ui->quotaInfoLabel->setText(tr("%1 in use").arg(Utility::octetsToString(used)));
}

void AccountSettings::customizeStyle()
{
    QString text = _ui->connectLabel->text();
    Theme::replaceLinkColorStringBackgroundAware(text);
    _ui->connectLabel->setText(text);

    const QColor color = palette().highlight().color();
    _ui->quotaProgressBar->setStyleSheet(QStringLiteral("QProgressBar {border: 1px solid grey;border-radius: 5px;text-align: center;}"
                                                        "QProgressBar::chunk {background-color: %1; width: 1px;}")
                                             .arg(color.name()));
}

void AccountSettings::slotStyleChanged()
{
    customizeStyle();
    emit styleChanged();
}

namespace {

// The listed sub-folders below one folder's row, found segment by segment as indexOfPath finds them
// (the first row of a name); each level's names are indexed once, when first asked about, so that many
// paths cost one pass over the rows in place of one search each.
class ListedRows
{
public:
    explicit ListedRows(const FolderStatusModel::SubFolderInfo *top)
        : _top(top)
    {
    }

    // Whether there is a row for `withSlash` (ending in '/'); nothing for a path with an empty segment
    // (a leading '/', a "//"), which indexOfPath answers in its own way.
    std::optional<bool> contains(QStringView withSlash)
    {
        const FolderStatusModel::SubFolderInfo *record = _top;
        qsizetype start = 0;
        while (record && start < withSlash.size()) {
            const qsizetype slash = withSlash.indexOf(QLatin1Char('/'), start);
            if (slash == start)
                return std::nullopt;
            record = child(record, withSlash.mid(start, slash - start));
            start = slash + 1;
        }
        if (!record) {
            const QStringView rest = withSlash.mid(start);
            if (rest.startsWith(QLatin1Char('/')) || rest.contains(QLatin1String("//")))
                return std::nullopt;
            return false;
        }
        return record != _top;
    }

private:
    const FolderStatusModel::SubFolderInfo *child(const FolderStatusModel::SubFolderInfo *record, QStringView name)
    {
        auto &names = _names[record];
        if (names.isEmpty()) {
            names.reserve(qsizetype(record->_subs.size()));
            for (const auto &sub : record->_subs) {
                const QStringView subName(sub->_displayName);
                if (!names.contains(subName))
                    names.insert(subName, sub.get());
            }
        }
        return names.value(name);
    }

    const FolderStatusModel::SubFolderInfo *_top;
    QHash<const FolderStatusModel::SubFolderInfo *, QHash<QStringView, const FolderStatusModel::SubFolderInfo *>> _names;
};

// Whether the model has a row for the path (ending in '/') below the folder's row.
bool hasIndex(const FolderStatusModel &model, ListedRows &listed, Folder *folder, const QString &withSlash)
{
    if (const std::optional<bool> found = listed.contains(withSlash))
        return *found;
    return model.indexOfPath(folder, withSlash.chopped(1)).isValid();
}

// SyncJournalDb::findPathInSelectiveSyncList for many paths ending in '/' against one sorted list:
// the list's questions that do not depend on the path are asked once.
class BlackListLookup
{
public:
    explicit BlackListLookup(const QStringList &sorted)
        : _list(sorted)
        , _wholeFolder(std::binary_search(sorted.cbegin(), sorted.cend(), QStringLiteral("/")))
        , _doubleSlashed(std::any_of(sorted.cbegin(), sorted.cend(), [](const QString &e) { return e.endsWith(QLatin1String("//")); }))
    {
    }

    bool contains(const QString &withSlash) const
    {
        if (_list.isEmpty())
            return false;
        if (_wholeFolder)
            return true;
        // The general search also tries the path with a second '/', which only such an entry matches.
        if (_doubleSlashed)
            return SyncJournalDb::findPathInSelectiveSyncList(_list, withSlash);
        for (qsizetype end = withSlash.indexOf(QLatin1Char('/')); end != -1; end = withSlash.indexOf(QLatin1Char('/'), end + 1)) {
            const QStringView prefix = QStringView(withSlash).left(end + 1);
            const auto it = std::lower_bound(_list.cbegin(), _list.cend(), prefix,
                [](const QString &entry, QStringView value) { return QStringView(entry).compare(value, Qt::CaseSensitive) < 0; });
            if (it != _list.cend() && *it == prefix)
                return true;
        }
        return false;
    }

private:
    const QStringList &_list;
    const bool _wholeFolder;
    const bool _doubleSlashed;
};

} // namespace

void AccountSettings::refreshSelectiveSyncStatus()
{
    // The notice's visibility is set once at the end: hiding and showing it again on every call
    // would lay its (possibly long) rich text out anew.
    QString notSynced;
    QString grown;
    FolderMan *folderMan = FolderMan::instance();
    if (folderMan) {
        for (Folder *folder : folderMan->map()) {
            if (folder->accountState() != _accountState)
                continue;
            bool ok = false;
            const QStringList undecided = folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &ok);
            if (undecided.isEmpty())
                continue;
            QStringList blackList = folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
            if (!std::is_sorted(blackList.cbegin(), blackList.cend())) // as the journal hands it over, mostly
                blackList.sort();
            const BlackListLookup blackListed(blackList);
            ListedRows listed(_model->recordForIndex(_model->indexOfPath(folder, QString())));
            const QString alias = Utility::escape(folder->alias());
            for (const QString &entry : undecided) {
                // The journal's entries end in '/' already: no copies for the common case.
                const QString withSlash = entry.endsWith(QLatin1Char('/')) ? entry : Utility::trailingSlashPath(entry);
                const QStringView plainPath = QStringView(withSlash).chopped(1);
                // Server folder names may carry markup; the notice is rich text, so both forms are escaped.
                const QString escapedCopy = needsEscaping(plainPath) ? Utility::escape(plainPath.toString()) : QString();
                const QStringView escaped = escapedCopy.isNull() ? plainPath : QStringView(escapedCopy);
                QString &target = blackListed.contains(withSlash) ? notSynced : grown;
                if (!target.isEmpty())
                    target += QLatin1String(", ");
                if (hasIndex(*_model, listed, folder, withSlash))
                    target += QLatin1String("<a href=\"") % escaped % QLatin1String("?folder=") % alias % QLatin1String("\">") % escaped % QLatin1String("</a>");
                else
                    target += escaped;
            }
        }
    }

    QString message;
    if (!notSynced.isEmpty() || !grown.isEmpty()) {
        const ConfigFile cfg;
        // The limit is read once, by whichever sentence needs it first.
        std::optional<std::pair<bool, qint64>> limit;
        const auto bigFolderLimit = [&] {
            if (!limit)
                limit = cfg.newBigFolderSizeLimit();
            return *limit;
        };
        if (!notSynced.isEmpty()) {
            if (!cfg.confirmExternalStorage())
                message = tr("There are folders that were not synchronized because they are too big: ");
            else if (bigFolderLimit().first)
                message = tr("There are folders that were not synchronized because they are too big or external storages: ");
            else
                message = tr("There are folders that were not synchronized because they are external storages: ");
            message += notSynced;
        }
        if (!grown.isEmpty()) {
            if (!message.isEmpty())
                message += QLatin1Char('\n');
            message += tr("There are folders that have grown in size beyond %1MB: %2").arg(QString::number(bigFolderLimit().second), grown);
        }
    }
    QLabel *notice = _ui->selectiveSyncNotification;
    // Most pages never show the notice: its style sheet is given when there first is one to show.
    if (!message.isEmpty() && notice->styleSheet().isEmpty())
        notice->setStyleSheet(QStringLiteral("color: red"));
    notice->setText(message);
    _ui->bigFolderUi->setVisible(!message.isEmpty());
}

void AccountSettings::slotLinkActivated(const QString &link)
{
    const QStringList parts = link.split(QStringLiteral("?folder="));
    if (parts.size() < 2)
        return;
    QString path = parts.at(0);
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const QString alias = parts.at(1);
    Folder *folder = FolderMan::instance() ? FolderMan::instance()->folder(alias) : nullptr;

    QTreeView *view = _ui->_folderList;
    const QModelIndex folderIndex = _model->indexOfPath(folder, QString());
    if (!view->isExpanded(folderIndex))
        view->setExpanded(folderIndex, true);

    const QModelIndex index = _model->indexOfPath(folder, path);
    if (!index.isValid()) {
        qCWarning(lcAccountSettings) << "Unable to find a valid index for " << path;
        return;
    }
    for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent()) {
        if (!view->isExpanded(parent))
            view->setExpanded(parent, true);
    }
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setCurrentIndex(index);
    view->scrollTo(index);
}

void AccountSettings::slotSelectiveSyncChanged(const QModelIndex &topLeft, const QModelIndex &, const QList<int> &roles)
{
    if (!roles.contains(Qt::CheckStateRole))
        return;
    const FolderStatusModel::SubFolderInfo *info = _model->recordForIndex(topLeft);
    if (!info)
        return;

    if (_model->isDirty() && _accountState && _accountState->isConnected() && info->_checkState == Qt::Unchecked) {
        QLabel *label = _ui->selectiveSyncLabel;
        if (label->text().isEmpty())
            label->setText(tr("Unchecked folders will be <b>removed</b> from your local file system and will not be synchronized to this computer anymore"));
        label->show();
    }

    const bool shouldBeVisible = _model->isDirty();
    const bool wasVisible = _ui->selectiveSyncStatus->isVisible();
    if (shouldBeVisible)
        _ui->selectiveSyncStatus->setVisible(true);
    _ui->selectiveSyncApply->setEnabled(true);
    _ui->selectiveSyncButtons->setVisible(true);

    if (shouldBeVisible != wasVisible) {
        QWidget *bar = _ui->selectiveSyncStatus;
        const QSize hint = bar->sizeHint();
        if (shouldBeVisible)
            bar->setMaximumHeight(0);
        auto *animation = new QPropertyAnimation(bar, "maximumHeight", bar);
        animation->setEndValue(shouldBeVisible ? hint.height() : 0);
        connect(animation, &QAbstractAnimation::finished, bar, [bar, shouldBeVisible] {
            bar->setMaximumHeight(QWIDGETSIZE_MAX);
            if (!shouldBeVisible)
                bar->hide();
        });
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

void AccountSettings::slotHideSelectiveSyncWidget()
{
    _ui->selectiveSyncApply->setEnabled(false);
    _ui->selectiveSyncStatus->setVisible(false);
    _ui->selectiveSyncButtons->setVisible(false);
    _ui->selectiveSyncLabel->hide();
}

void AccountSettings::slotFolderListClicked(const QModelIndex &indx)
{
    QTreeView *view = _ui->_folderList;
    if (indx.data(FolderStatusModel::AddButtonRole).toBool()) {
        const QPoint pos = view->mapFromGlobal(QCursor::pos());
        QStyleOptionViewItem opt;
        opt.initFrom(view);
        const QRect rect = view->visualRect(indx);
        const QSize size = _delegate->sizeHint(opt, indx);
        const QRect button = QStyle::visualRect(opt.direction, rect, QRect(rect.topLeft(), size));
        if (button.contains(pos)) {
            if (indx.flags() & Qt::ItemIsEnabled)
                slotAddFolder();
            else
                QToolTip::showText(QCursor::pos(), indx.data(Qt::ToolTipRole).toString(), this);
        }
        return;
    }
    if (!indx.isValid() || _model->rowKind(indx) != FolderStatusModel::RootFolderRow)
        return;

    const QPoint pos = view->mapFromGlobal(QCursor::pos());
    const QRect rect = view->visualRect(indx);
    if (FolderStatusDelegate::optionsButtonRect(rect, layoutDirection()).contains(pos)) {
        slotCustomContextMenuRequested(pos);
        return;
    }
    if (FolderStatusDelegate::errorsListRect(rect).contains(pos)) {
        emit showIssuesList(_accountState);
        return;
    }
    if (_accountState && _accountState->isConnected())
        view->setExpanded(indx, !view->isExpanded(indx));
}

bool AccountSettings::event(QEvent *e)
{
    if (e->type() == QEvent::Show || e->type() == QEvent::Hide) {
        // The quota's request starts after the first frame, which has nothing to show of its answer.
        if (e->type() == QEvent::Show)
            QTimer::singleShot(0, this, [this] { _userInfo.setActive(isVisible()); });
        else
            _userInfo.setActive(isVisible());
        if (e->type() == QEvent::Show && _model->rowCount() <= 2)
            _ui->_folderList->setExpanded(_model->index(0, 0), true);
    }
    return QWidget::event(e);
}

void AccountSettings::doExpand()
{
    QTreeView *view = _ui->_folderList;
    for (int row = 0; row < _model->rowCount(); ++row) {
        const QModelIndex index = _model->index(row, 0);
        if (!view->isExpanded(index))
            view->setExpanded(index, true);
    }
}

void AccountSettings::slotToggleSignInState()
{
    if (!_accountState)
        return;
    if (_accountState->isSignedOut()) {
        _accountState->account()->resetRejectedCertificates();
        _accountState->signIn();
    } else {
        _accountState->signOutByUi();
    }
}

void AccountSettings::slotOpenOC()
{
    if (_OCUrl.isValid())
        Utility::openBrowser(_OCUrl);
}

MouseCursorChanger::MouseCursorChanger(QObject *parent)
    : QObject(parent)
{
}

bool MouseCursorChanger::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::HoverMove && folderList && model) {
        Qt::CursorShape shape = Qt::ArrowCursor;
        const QPoint pos = folderList->mapFromGlobal(QCursor::pos());
        const QModelIndex index = folderList->indexAt(pos);
        if (index.isValid() && model->rowKind(index) == FolderStatusModel::RootFolderRow) {
            const QRect rect = folderList->visualRect(index);
            if (FolderStatusDelegate::errorsListRect(rect).contains(pos)
                || FolderStatusDelegate::optionsButtonRect(rect, folderList->layoutDirection()).contains(pos))
                shape = Qt::PointingHandCursor;
        }
        folderList->setCursor(shape);
    }
    return QObject::eventFilter(watched, event);
}

} // namespace TWC
