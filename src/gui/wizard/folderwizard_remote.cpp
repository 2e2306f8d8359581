// The folder wizard's server folder page: the lazy tree, typed paths, new folders, overlap warnings.
#include "wizard/folderwizard.h"

#include "account.h"
#include "accountstate.h"
#include "askhook.h"
#include "creds/abstractcredentials.h"
#include "davnamespaces.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "networkjobs.h"
#include "theme.h"
#include "utility.h"
#include "wizard/tarnwickwizard.h"

#include <QDir>
#include <QEvent>
#include <QFileIconProvider>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMetaEnum>
#include <QNetworkReply>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>

#include <algorithm>

namespace TWC {

namespace {
    // Asked of the platform once: a folder may hold thousands.
    const QIcon &folderIcon()
    {
        static const QIcon icon = QFileIconProvider().icon(QFileIconProvider::Folder);
        return icon;
    }

    // A server folder of the tree. Sorted by its name held as text, so that a sort of thousands
    // compares the names without fetching them from the item's data each time.
    class FolderItem : public QTreeWidgetItem
    {
    public:
        // Sets these items apart from the plain root item, so that operator< can tell them before
        // it casts.
        static constexpr int Type = QTreeWidgetItem::UserType + 1;

        FolderItem(const QString &name, const QString &path)
            : QTreeWidgetItem(Type)
            , _name(name)
            , _path(path)
        {
            setText(0, name);
            // The arrow is shown although no children are known yet: expanding the item is what
            // lists them.
            setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        }

        // Path, tool tip and icon are the same for every folder or follow from its path; answered
        // here rather than stored per item.
        QVariant data(int column, int role) const override
        {
            // The path comes without a leading "/", as in "Photos/2024". Values written to these
            // three roles with setData would not be read back, since the answer is given before
            // the base class is asked.
            if (column == 0) {
                switch (role) {
                case Qt::UserRole:
                case Qt::ToolTipRole:
                    return _path;
                case Qt::DecorationRole:
                    return folderIcon();
                default:
                    break;
                }
            }
            return QTreeWidgetItem::data(column, role);
        }

        bool operator<(const QTreeWidgetItem &other) const override
        {
            // The type check must come before the cast, because the root is a plain
            // QTreeWidgetItem. Sorting by another column, or against such an item, is left to the
            // base class.
            const QTreeWidget *tree = treeWidget();
            if (other.type() != Type || (tree && tree->sortColumn() != 0))
                return QTreeWidgetItem::operator<(other);
            return _name < static_cast<const FolderItem &>(other)._name;
        }

    private:
        // Fixed for the item's life. Changing the item's text would alter what is shown but
        // neither the sort order nor the path, so a folder with another name needs a new item.
        const QString _name;
        const QString _path;
    };

    // Works for both kinds of item: the root has "/" stored under this role, a FolderItem answers
    // with its relative path. A null item gives an empty string, not "/".
    QString itemPath(const QTreeWidgetItem *item)
    {
        return item ? item->data(0, Qt::UserRole).toString() : QString();
    }

    // Folder items hold "Photos", while the entry field and the "targetPath" property carry
    // "/Photos". The root's "/" passes unchanged.
    QString withLeadingSlash(const QString &path)
    {
        return path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
    }

    // Decoded and ending in "/", so that cutting it off the front of a listed entry leaves a
    // relative path with no leading slash. Empty without an account.
    QString davRootPath(const AccountPtr &account)
    {
        return account ? Utility::trailingSlashPath(account->davUrl().path(QUrl::FullyDecoded)) : QString();
    }

    // True for exactly one path component. It judges both the names a user types and the entries a
    // server lists, so loosening it affects both.
    bool isFolderName(QStringView name)
    {
        return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
            && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
    }
}

FolderWizardRemotePath::FolderWizardRemotePath(const AccountPtr &account)
    : _account(account)
{
    setObjectName(QStringLiteral("FolderWizardTargetPage"));
    setWindowTitle(QStringLiteral("Form"));
    resize(520, 350);

    auto *grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout_6"));
    _groupBox = new QGroupBox(tr("Select a remote destination folder"), this);
    _groupBox->setObjectName(QStringLiteral("groupBox"));
    _groupBox->setFlat(true);
    _groupBox->setCheckable(false);
    auto *boxGrid = new QGridLayout(_groupBox);
    boxGrid->setObjectName(QStringLiteral("gridLayout"));
    _folderTreeWidget = new QTreeWidget(_groupBox);
    _folderTreeWidget->setObjectName(QStringLiteral("folderTreeWidget"));
    _folderTreeWidget->headerItem()->setText(0, tr("Folders"));
    _folderTreeWidget->header()->setVisible(false);
    boxGrid->addWidget(_folderTreeWidget, 0, 0, 4, 1);
    _addFolderButton = new QPushButton(tr("Create folder"), _groupBox);
    _addFolderButton->setObjectName(QStringLiteral("addFolderButton"));
    boxGrid->addWidget(_addFolderButton, 1, 1);
    _refreshButton = new QPushButton(tr("Refresh"), _groupBox);
    _refreshButton->setObjectName(QStringLiteral("refreshButton"));
    boxGrid->addWidget(_refreshButton, 2, 1);
    boxGrid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 3, 1);
    grid->addWidget(_groupBox, 0, 0);

    _folderEntry = new QLineEdit(this);
    _folderEntry->setObjectName(QStringLiteral("folderEntry"));
    grid->addWidget(_folderEntry, 1, 0);

    _warnFrame = new QFrame(this);
    _warnFrame->setObjectName(QStringLiteral("warnFrame"));
    _warnFrame->setAutoFillBackground(true);
    _warnFrame->setFrameShape(QFrame::NoFrame);
    _warnFrame->setFrameShadow(QFrame::Raised);
    // The two labels share this frame and only one is meant to show at a time: showWarn shows the
    // yellow one, and isComplete swaps in the plain one for its milder notice.
    auto *warnRow = new QHBoxLayout(_warnFrame);
    warnRow->setObjectName(QStringLiteral("horizontalLayout_4"));
    _infoLabel = new QLabel(QStringLiteral("TextLabel"), _warnFrame);
    _infoLabel->setObjectName(QStringLiteral("infoLabel"));
    _infoLabel->setWordWrap(true);
    _warnLabel = new QLabel(QStringLiteral("TextLabel"), _warnFrame);
    _warnLabel->setObjectName(QStringLiteral("warnLabel"));
    _warnLabel->setAutoFillBackground(true);
    _warnLabel->setFrameShape(QFrame::NoFrame);
    _warnLabel->setFrameShadow(QFrame::Plain);
    _warnLabel->setTextFormat(Qt::RichText);
    _warnLabel->setWordWrap(true);
    _warnLabel->setMargin(3);
    warnRow->addWidget(_infoLabel);
    warnRow->addWidget(_warnLabel);
    grid->addWidget(_warnFrame, 2, 0);
    _warnFrame->hide();

    // From here on a single insertion would sort at once, which is why slotUpdateDirectories turns
    // sorting off while it fills the tree.
    _folderTreeWidget->setSortingEnabled(true);
    _folderTreeWidget->sortByColumn(0, Qt::AscendingOrder);

    connect(_addFolderButton, &QAbstractButton::clicked, this, &FolderWizardRemotePath::slotAddRemoteFolder);
    connect(_refreshButton, &QAbstractButton::clicked, this, &FolderWizardRemotePath::slotRefreshFolders);
    connect(_folderTreeWidget, &QTreeWidget::itemExpanded, this, &FolderWizardRemotePath::slotItemExpanded);
    connect(_folderTreeWidget, &QTreeWidget::currentItemChanged, this, &FolderWizardRemotePath::slotCurrentItemChanged);
    // textEdited reports only what the user types. slotCurrentItemChanged writes the selected path
    // into this field, and with textChanged that would come back as if it had been typed.
    connect(_folderEntry, &QLineEdit::textEdited, this, &FolderWizardRemotePath::slotFolderEntryEdited);

    // Each edit that matches no item restarts the timer, so the server is asked once typing
    // pauses: edits at 0 and 300 ms lead to one listing at 800 ms.
    _lscolTimer.setInterval(500);
    _lscolTimer.setSingleShot(true);
    connect(&_lscolTimer, &QTimer::timeout, this, &FolderWizardRemotePath::slotLsColFolderEntry);

    _folderTreeWidget->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    _folderTreeWidget->header()->setStretchLastSection(false);
    // Sized to the names in view: a folder of thousands would otherwise have a thousand of them laid
    // out as text each time the tree changes.
    _folderTreeWidget->header()->setResizeContentsPrecision(0);

    // Needs _warnLabel, so it has to come after the widgets are created.
    changeStyle();
}

void FolderWizardRemotePath::changeEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::ThemeChange:
        changeStyle();
        break;
    default:
        break;
    }
    FormatWarningsWizardPage::changeEvent(event);
}

void FolderWizardRemotePath::changeStyle()
{
    applyWarningPalette(_warnLabel);
}

// Entering the page lists the account anew, which drops the earlier selection, so a folder has to
// be picked again.
void FolderWizardRemotePath::initializePage()
{
    showWarn();
    slotRefreshFolders();
}

void FolderWizardRemotePath::cleanupPage()
{
    showWarn();
}

// An empty text hides the whole frame. Other text is shown as rich text, so callers must escape
// names and server messages before they pass them in. It is const because isComplete calls it.
void FolderWizardRemotePath::showWarn(const QString &text) const
{
    if (text.isEmpty()) {
        _warnFrame->hide();
        return;
    }
    _warnFrame->show();
    _warnLabel->setText(text);
    _warnLabel->show();
    _infoLabel->hide();
}

// With nothing selected the new folder goes below the root. The dialog is window-modal, so the
// user cannot pick another folder in the tree while it asks, and slotCreateRemoteFolder can read
// the selection again.
void FolderWizardRemotePath::slotAddRemoteFolder()
{
    const QTreeWidgetItem *current = _folderTreeWidget->currentItem();
    const QString parent = current ? itemPath(current) : QStringLiteral("/");

    auto *dialog = new QInputDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(tr("Create Remote Folder"));
    dialog->setLabelText(tr("Enter the name of the new folder to be created below \"%1\":").arg(parent));
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QInputDialog::textValueSelected, this, &FolderWizardRemotePath::slotCreateRemoteFolder);
    AskHook::open(*dialog);
}

void FolderWizardRemotePath::slotCreateRemoteFolder(const QString &folder)
{
    if (folder.isEmpty())
        return;
    // The name is one folder below the selected one: a separator would nest it, a dot name would
    // climb out or name the parent itself.
    if (!isFolderName(folder)) {
        showWarn(tr("The folder name \"%1\" cannot be used: it must not contain \"/\" or \"\\\", "
                    "and must not be \".\" or \"..\".")
                     .arg(Utility::escape(folder)));
        return;
    }

    // The root is handled apart, since appending to its "/" would give "//name". Below "Photos"
    // the name "2024" gives "Photos/2024".
    const QTreeWidgetItem *current = _folderTreeWidget->currentItem();
    QString fullPath;
    if (!current || itemPath(current) == QLatin1String("/"))
        fullPath = QLatin1Char('/') + folder;
    else
        fullPath = itemPath(current) + QLatin1Char('/') + folder;

    auto *job = new MkColJob(_account, fullPath, this);
    connect(job, &MkColJob::finishedWithoutError, this, &FolderWizardRemotePath::slotCreateRemoteFolderFinished);
    connect(job, &MkColJob::finishedWithError, this, &FolderWizardRemotePath::slotHandleMkdirNetworkError);
    job->start();
}

// The order matters: the refresh empties both tree and entry field, so the new path can only be
// written afterwards. The success message stays, because the refresh does not touch the warning
// frame. Setting the text from code does not count as typing, so the listing that finds and
// selects the new folder is started directly.
void FolderWizardRemotePath::slotCreateRemoteFolderFinished()
{
    qCDebug(lcWizard) << "webdav mkdir request finished";
    showWarn(tr("Folder was successfully created on %1.").arg(Theme::instance()->appNameGUI()));
    slotRefreshFolders();
    if (auto *job = qobject_cast<MkColJob *>(sender()))
        _folderEntry->setText(job->path());
    slotLsColFolderEntry();
}

void FolderWizardRemotePath::slotHandleMkdirNetworkError(QNetworkReply *reply)
{
    qCWarning(lcWizard) << "webdav mkdir request failed:" << QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(reply->error());
    // Credentials the server no longer accepts get a message of their own, so that the user does
    // not look for the fault in the folder name.
    AbstractCredentials *credentials = _account ? _account->credentials() : nullptr;
    if (credentials && !credentials->stillValid(reply))
        showWarn(tr("Authentication failed accessing %1").arg(Theme::instance()->appNameGUI()));
    else
        showWarn(tr("Failed to create the folder on %1. Please check manually.").arg(Theme::instance()->appNameGUI()));
}

void FolderWizardRemotePath::slotHandleLsColNetworkError(QNetworkReply *reply)
{
    // A typed path that does not exist is no error.
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 404) {
        showWarn();
        return;
    }
    // The job can read the server's own message from the reply body; without a job the plain
    // network error is used. Either may hold foreign text, hence the escaping.
    auto *job = qobject_cast<LsColJob *>(sender());
    const QString error = job ? job->errorStringParsingBody() : reply->errorString();
    showWarn(tr("Failed to list a folder. Error: %1").arg(Utility::escape(error)));
}

// Turns listed server paths into the form the tree items use and drops those that do not belong.
// With the root "/dav/u/" and "Photos" listed, "/dav/u/Photos/2024/" becomes "Photos/2024", while
// "/dav/u/Photos/a/b/" and "/dav/u/Other/" are dropped. A null listedPath means the listed folder
// is not known; then only the single names are checked.
QStringList FolderWizardRemotePath::relativeEntries(const QStringList &list, const QString &listedPath) const
{
    const QString davRoot = davRootPath(_account);
    QString davRootItself = davRoot;
    davRootItself.chop(1);
    // Callers list "/" as well as "Photos" or "/Photos"; without outer slashes these become "",
    // "Photos" and "Photos", comparable with the relative entries.
    QString listed = listedPath;
    while (listed.startsWith(QLatin1Char('/')))
        listed.remove(0, 1);
    while (listed.endsWith(QLatin1Char('/')))
        listed.chop(1);
    // Tests for null, not for empty: an empty path is a valid way to name the root and still gets
    // the depth check.
    const bool depthKnown = !listedPath.isNull();
    const QString listedSlash = listed + QLatin1Char('/');

    QStringList result;
    result.reserve(list.size());
    for (const QString &entry : list) {
        if (entry == davRootItself)
            continue; // the WebDAV root named without its "/"
        // The WebDAV root comes off the front once; a name that repeats it keeps it.
        if (!entry.startsWith(davRoot)) {
            qCWarning(lcWizard) << "Dropping a listed entry outside the WebDAV root" << entry;
            continue;
        }
        QString relative = entry.mid(davRoot.size());
        if (relative.endsWith(QLatin1Char('/')))
            relative.chop(1);
        // The root's own entry is kept as an empty path. It adds no item later, because
        // recursiveInsert returns at once for an empty trail.
        if (relative.isEmpty()) {
            result.append(relative);
            continue;
        }
        bool sound = true;
        if (depthKnown) {
            // A depth-1 listing holds the folder itself and its children, nothing else: a deeper
            // name came from an encoded "/", another path from a server answering for elsewhere.
            if (relative != listed) {
                // What is left after the listed folder must be one plain name. With "Photos"
                // listed, "Photos/2024" leaves "2024" and passes, "Photos/a/b" leaves "a/b" and
                // fails. "Photosets" does not start with "Photos/", so it leaves an empty view,
                // which fails as well.
                const QStringView rest = listed.isEmpty() ? QStringView(relative)
                    : relative.startsWith(listedSlash) ? QStringView(relative).mid(listedSlash.size())
                                                                       : QStringView();
                sound = isFolderName(rest);
            }
        } else {
            // Any depth is allowed here, but each component must be a proper name, so an empty,
            // "." or ".." part drops the entry.
            const auto names = QStringView(relative).split(QLatin1Char('/'));
            sound = std::all_of(names.cbegin(), names.cend(), [](QStringView name) { return isFolderName(name); });
        }
        if (!sound) {
            qCWarning(lcWizard) << "Dropping a listed entry that is no folder of the listing" << entry;
            continue;
        }
        result.append(relative);
    }
    return result;
}

// Merges one listing into the tree. Items already there are reused by name, so listing a folder
// twice adds no duplicates, and nothing is removed: a folder deleted on the server stays visible
// until Refresh clears the tree. The listed path comes from sender(), which also works when
// slotTypedPathFound calls this directly, as the job is still the sender then.
void FolderWizardRemotePath::slotUpdateDirectories(const QStringList &list)
{
    auto *job = qobject_cast<LsColJob *>(sender());
    const QString davRoot = davRootPath(_account);
    const bool sorting = _folderTreeWidget->isSortingEnabled();
    QStringList sortedList = list;
    // An item's place and content follow from its path alone, so in a sorted tree the order of
    // the listing makes no difference; an unsorted one shows them as sorted here.
    if (!sorting)
        Utility::sortFilenames(sortedList, std::max<qsizetype>(0, davRoot.size() - 1));
    const QStringList entries = relativeEntries(sortedList, job ? job->path() : QString());

    // Filled outside the view and handed over in one go: an item in a sorted, shown tree would be
    // placed and reported to the view one at a time. Switching the sorting would measure every row
    // of a column sized to its contents at once; it is measured when the tree is next laid out.
    QHeaderView *header = _folderTreeWidget->header();
    const QHeaderView::ResizeMode resizeMode = header->sectionResizeMode(0);
    header->setSectionResizeMode(0, QHeaderView::Interactive);
    _folderTreeWidget->setSortingEnabled(false);
    // The one top-level item stands for the whole account. It is missing for the first listing and
    // after each refresh, and whichever reply comes first creates it.
    QTreeWidgetItem *root = _folderTreeWidget->topLevelItem(0);
    const bool newRoot = !root;
    if (newRoot) {
        root = new QTreeWidgetItem;
        root->setText(0, Theme::instance()->appNameGUI());
        root->setIcon(0, Theme::instance()->applicationIcon());
        root->setToolTip(0, tr("Choose this to sync the entire account"));
        root->setData(0, Qt::UserRole, QStringLiteral("/"));
    }

    ChildIndex index;
    for (const QString &path : entries) {
        // The added "/" limits this to what lies below an encrypted folder: "Secret" hides
        // "Secret/a", but neither "Secret" itself nor "Secrets".
        const bool insideEncrypted = std::any_of(_encryptedPaths.cbegin(), _encryptedPaths.cend(),
            [&path](const QString &encrypted) { return path.startsWith(encrypted + QLatin1Char('/')); });
        if (insideEncrypted)
            continue;
        QStringList names = path.split(QLatin1Char('/'));
        if (!names.isEmpty() && names.last().isEmpty())
            names.removeLast();
        recursiveInsert(root, names, index);
    }
    // Only parents that were in the tree before are found here. Children of new items were
    // attached by recursiveInsert already and come in along with their parent.
    for (auto it = index.pending.cbegin(); it != index.pending.cend(); ++it)
        it.key()->addChildren(it.value());
    // Added only once it is filled, so the view takes in the whole subtree in one step.
    if (newRoot)
        _folderTreeWidget->addTopLevelItem(root);
    // Turning sorting back on sorts the new rows once for the whole listing. Both settings go back
    // to the values saved above, not to fixed ones.
    _folderTreeWidget->setSortingEnabled(sorting);
    header->setSectionResizeMode(0, resizeMode);

    // Opened from here, not by the user: what was just listed is not listed again.
    const QSignalBlocker blocker(_folderTreeWidget);
    root->setExpanded(true);
}

// Compares the exact text, case included, among direct children only. The first match wins.
QTreeWidgetItem *FolderWizardRemotePath::findFirstChild(QTreeWidgetItem *parent, const QString &text)
{
    for (int i = 0; i < parent->childCount(); ++i) {
        QTreeWidgetItem *child = parent->child(i);
        if (child->text(0) == text)
            return child;
    }
    return nullptr;
}

// Walks the path from parent downwards, one name per call, and creates what is missing on the way.
// For "Photos/2024" below the root it finds or makes "Photos", then "2024" in it, so a deep path
// works even if its upper folders were never listed.
void FolderWizardRemotePath::recursiveInsert(QTreeWidgetItem *parent, QStringList pathTrail, ChildIndex &index)
{
    if (pathTrail.isEmpty())
        return;
    const QString name = pathTrail.takeFirst();

    // The children by name, built once per listing, as findFirstChild would find them.
    auto known = index.byName.find(parent);
    if (known == index.byName.end()) {
        known = index.byName.insert(parent, {});
        for (int i = 0; i < parent->childCount(); ++i) {
            QTreeWidgetItem *child = parent->child(i);
            if (!known->contains(child->text(0)))
                known->insert(child->text(0), child);
        }
    }
    // The index also knows items still waiting in pending, which childCount does not report yet;
    // without it a second entry below the same new folder would create that folder twice.
    QTreeWidgetItem *item = known->value(name);
    if (!item) {
        const QString parentPath = itemPath(parent);
        // Children of the root get their bare name, so "/" never gets into a folder item's path:
        // "Photos", then "Photos/2024".
        const QString path = parentPath == QLatin1String("/") ? name : parentPath + QLatin1Char('/') + name;
        item = new FolderItem(name, path);
        // An item already in the tree collects its new children for the single call in
        // slotUpdateDirectories. One outside any tree has no view to notify and takes the child at
        // once.
        if (parent->treeWidget())
            index.pending[parent].append(item);
        else
            parent->addChild(item);
        // Recorded in both cases, so that later entries of this listing find the item.
        known->insert(name, item);
    }
    recursiveInsert(item, pathTrail, index);
}

// Collects the folders the server marks as encrypted. slotUpdateDirectories hides what lies inside
// them, and slotCurrentItemChanged bars creating folders in them. A folder listed twice is stored
// twice, which does no harm, as the list is only searched for matches.
void FolderWizardRemotePath::slotGatherEncryptedPaths(const QString &path, const QMap<QString, QString> &properties)
{
    const auto it = properties.constFind(QStringLiteral("is-encrypted"));
    if (it == properties.cend() || it.value() != QLatin1String("1"))
        return;
    const QString davRoot = davRootPath(_account);
    if (!path.startsWith(davRoot))
        return;
    // Kept as the tree items hold their paths.
    QString relative = path.mid(davRoot.size());
    if (relative.endsWith(QLatin1Char('/')))
        relative.chop(1);
    // The root is left out: an empty path equals no item's path and would match nothing useful as
    // a prefix.
    if (!relative.isEmpty())
        _encryptedPaths.append(relative);
}

// Starts an asynchronous listing whose signals update the tree. The job is returned so that a
// caller can connect it differently before the event loop runs again, as slotLsColFolderEntry
// does.
LsColJob *FolderWizardRemotePath::runLsColJob(const QString &path)
{
    auto *job = new LsColJob(_account, path);
    job->setProperties({ QByteArrayLiteral("resourcetype"), QByteArrayLiteral(QM_DAV_NAMESPACE ":is-encrypted") });
    connect(job, &LsColJob::directoryListingSubfolders, this, &FolderWizardRemotePath::slotUpdateDirectories);
    connect(job, &LsColJob::finishedWithError, this, &FolderWizardRemotePath::slotHandleLsColNetworkError);
    connect(job, &LsColJob::directoryListingIterated, this, &FolderWizardRemotePath::slotGatherEncryptedPaths);
    job->start();
    return job;
}

// Starts over from the root. The encrypted paths go too, as the new listings gather them again.
// Until the reply arrives the tree has no root item, and selectByPath finds nothing.
void FolderWizardRemotePath::slotRefreshFolders()
{
    _encryptedPaths.clear();
    runLsColJob(QStringLiteral("/"));
    _folderTreeWidget->clear();
    _folderEntry->clear();
}

// Runs each time the user opens an item, so reopening a folder picks up new sub-folders. Expansion
// from slotUpdateDirectories is kept out by its signal blocker, otherwise listing the root would
// trigger the next listing of the root.
void FolderWizardRemotePath::slotItemExpanded(QTreeWidgetItem *item)
{
    runLsColJob(itemPath(item));
}

void FolderWizardRemotePath::slotCurrentItemChanged(QTreeWidgetItem *item)
{
    // With no item the entry field is left alone. That is the case while a typed path matches
    // nothing, and clearing the field would wipe what the user is typing.
    if (item) {
        const QString dir = itemPath(item);
        // The comparison works because the encrypted paths are stored in the same relative form as
        // the item paths, without outer slashes.
        _addFolderButton->setEnabled(!_encryptedPaths.contains(dir));
        _folderEntry->setText(withLeadingSlash(dir));
    }
    emit completeChanged();
}

// A path already in the tree is selected at once and a pending listing is called off. Otherwise
// the selection is dropped, which makes the page incomplete, so the wizard cannot go on with a
// folder other than the typed one.
void FolderWizardRemotePath::slotFolderEntryEdited(const QString &text)
{
    if (selectByPath(text)) {
        _lscolTimer.stop();
        return;
    }
    _folderTreeWidget->setCurrentItem(nullptr);
    _lscolTimer.start();
}

// Lists the path now in the field, whether the timer ran out or a folder was just created.
void FolderWizardRemotePath::slotLsColFolderEntry()
{
    QString path = _folderEntry->text();
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    LsColJob *job = runLsColJob(path);
    // The typed path's own listing only selects; its encrypted entries are not gathered.
    disconnect(job, nullptr, this, nullptr);
    connect(job, &LsColJob::finishedWithError, this, &FolderWizardRemotePath::slotHandleLsColNetworkError);
    connect(job, &LsColJob::directoryListingSubfolders, this, &FolderWizardRemotePath::slotTypedPathFound);
}

// The listing must go into the tree first, since selectByPath only finds items that exist. The
// field is read again here, so if the user has typed on meanwhile, the newer text decides.
void FolderWizardRemotePath::slotTypedPathFound(const QStringList &subpaths)
{
    slotUpdateDirectories(subpaths);
    selectByPath(_folderEntry->text());
}

// Accepts a path with or without one slash at either end: "/Photos/2024/" is searched as "Photos",
// then "2024". An empty path or "/" selects the root. It returns false and leaves the selection
// unchanged when a part is not in the tree, which may only mean that it has not been listed yet.
bool FolderWizardRemotePath::selectByPath(QString path)
{
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);

    QTreeWidgetItem *it = _folderTreeWidget->topLevelItem(0);
    if (!it)
        return false;
    if (!path.isEmpty()) {
        const QStringList names = path.split(QLatin1Char('/'));
        for (const QString &name : names) {
            it = findFirstChild(it, name);
            if (!it)
                return false;
        }
    }
    // Selecting a different item also runs slotCurrentItemChanged, which writes the path into the
    // entry field with its leading "/".
    _folderTreeWidget->setCurrentItem(it);
    _folderTreeWidget->scrollToItem(it);
    return true;
}

// Besides answering the wizard it publishes the selection and shows overlaps with folders already
// synced. An overlap only brings up a message; a selected item is enough for the page to be
// complete.
bool FolderWizardRemotePath::isComplete() const
{
    const QTreeWidgetItem *current = _folderTreeWidget->currentItem();
    if (!current)
        return false;

    const QString dir = withLeadingSlash(itemPath(current));
    // This is how the selection reaches the selective sync page, which reads the property when it
    // is entered.
    if (wizard())
        wizard()->setProperty("targetPath", dir);

    FolderMan *folderMan = FolderMan::instance();
    if (!folderMan)
        return true;
    // Both sides end in "/", so that "/Pho" is no part of "/Photos/".
    const QString dirSlash = Utility::trailingSlashPath(QDir::cleanPath(dir));
    const Folder::Map &map = folderMan->map();
    // Only folders of the same account can overlap. The first one found ends the loop, so a single
    // overlap is reported even if there are more.
    for (const Folder *folder : map) {
        if (!folder->accountState() || folder->accountState()->account() != _account)
            continue;
        const QString remote = Utility::trailingSlashPath(QDir::cleanPath(folder->remotePathTrailingSlash()));
        const QString local = Utility::escape(folder->cleanPath());
        if (dirSlash == remote) {
            showWarn(tr("Please choose a different location. %1 is already being synced to %2.")
                         .arg(Utility::escape(folder->remotePathTrailingSlash()), local));
            break;
        }
        // The selection lies inside a synced folder, such as "/Photos/2024/" in "/Photos/". This
        // gets the plain info label, not the yellow warning.
        if (dirSlash.startsWith(remote)) {
            _warnFrame->show();
            _infoLabel->show();
            _warnLabel->hide();
            _infoLabel->setText(tr("You are already syncing the subfolder %1 at %2.").arg(Utility::escape(dir), local));
            break;
        }
        // The reverse case: the selection contains a synced folder. With the root selected,
        // dirSlash is "/", so a synced folder below it, such as "/Photos/", ends up here.
        if (remote.startsWith(dirSlash)) {
            showWarn(tr("Please choose a different location. %1 is already being synced to %2.")
                         .arg(Utility::escape(folder->remotePathTrailingSlash()), local));
            break;
        }
    }
    return true;
}

} // namespace TWC
