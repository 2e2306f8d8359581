#include "settings/selectivesyncdialog.h"

#include "account.h"
#include "configfile.h"
#include "davnamespaces.h"
#include "folders/folderman.h"
#include "networkjobs.h"
#include "theme.h"
#include "utility.h"

#include <QDialogButtonBox>
#include <QFileIconProvider>
#include <QHeaderView>
#include <QLabel>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPushButton>
#include <QScopeGuard>
#include <QSet>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <typeinfo>

namespace TWC {

Q_LOGGING_CATEGORY(lcSelectiveSync, "quillmere.gui.selectivesync", QtInfoMsg)

namespace {
    const int sizeColumn = 1;

    // Asked of the platform once: thousands of folders share it.
    const QIcon &folderIcon()
    {
        static const QIcon icon = QFileIconProvider().icon(QFileIconProvider::Folder);
        return icon;
    }

    // Down the tree the rules only repeat the item's own state on every descendant; set at once,
    // without a round through the change signal for each.
    void setDescendants(QTreeWidgetItem *item, Qt::CheckState state)
    {
        for (int i = 0; i < item->childCount(); ++i) {
            QTreeWidgetItem *child = item->child(i);
            if (child->checkState(0) != state)
                child->setCheckState(0, state);
            setDescendants(child, state);
        }
    }
}

quint8 SelectiveSyncTreeViewItem::keptFor(int column, int role)
{
    if (column == 0) {
        switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            return KeptName;
        case Qt::DecorationRole:
            return KeptIcon;
        case Qt::ToolTipRole:
            return KeptToolTip;
        case Qt::UserRole:
            return KeptPath;
        case Qt::CheckStateRole:
            return KeptCheckState;
        default:
            return 0;
        }
    }
    if (column == sizeColumn) {
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return KeptSizeText;
        if (role == Qt::UserRole)
            return KeptSize;
    }
    return 0;
}

void SelectiveSyncTreeViewItem::setListed(
    std::optional<Qt::CheckState> state, const QString &name, const QIcon &icon, qint64 size, const QString &sizeText)
{
    if (state) {
        _checkState = *state;
        _kept |= KeptCheckState;
    }
    _name = name;
    _icon = icon;
    _kept |= KeptName | KeptIcon;
    if (size >= 0) {
        _size = size;
        _sizeText = sizeText;
        _kept |= KeptSizeText | KeptSize;
    }
}

void SelectiveSyncTreeViewItem::setFolderPath(const QString &path)
{
    _path = path;
    _kept |= KeptToolTip | KeptPath;
}

QVariant SelectiveSyncTreeViewItem::data(int column, int role) const
{
    if (const quint8 which = _kept & keptFor(column, role))
        return kept(which);
    return QTreeWidgetItem::data(column, role);
}

QVariant SelectiveSyncTreeViewItem::kept(quint8 which) const
{
    switch (which) {
    case KeptCheckState:
        // As the base class holds it.
        return int(_checkState);
    case KeptName:
        return _name;
    case KeptIcon:
        return _icon;
    case KeptToolTip:
    case KeptPath:
        return _path;
    case KeptSizeText:
        return _sizeText;
    case KeptSize:
        return _size;
    }
    return {};
}

void SelectiveSyncTreeViewItem::setData(int column, int role, const QVariant &value)
{
    if (const quint8 which = _kept & keptFor(column, role)) {
        // The same value again changes nothing and tells nobody, as with data the base class holds.
        if (kept(which) == value)
            return;
        _kept &= ~which;
    }
    QTreeWidgetItem::setData(column, role, value);
    if (column == 0 && (role == Qt::DisplayRole || role == Qt::EditRole))
        _name = value.toString();
}

bool SelectiveSyncTreeViewItem::operator<(const QTreeWidgetItem &other) const
{
    const QTreeWidget *tree = treeWidget();
    const int column = tree ? tree->sortColumn() : 0;
    if (column == sizeColumn)
        return data(sizeColumn, Qt::UserRole).toLongLong() < other.data(sizeColumn, Qt::UserRole).toLongLong();
    // By name as the base class compares text (case-sensitive, not locale-aware), held at hand.
    // Thousands of comparisons in a sort: the exact type is cheaper to ask than a cast (no class derives from this one).
    if (column == 0 && typeid(other) == typeid(SelectiveSyncTreeViewItem))
        return _name < static_cast<const SelectiveSyncTreeViewItem &>(other)._name;
    return QTreeWidgetItem::operator<(other);
}

SelectiveSyncWidget::SelectiveSyncWidget(AccountPtr account, QWidget *parent)
    : QWidget(parent)
    , _account(std::move(account))
    , _folderTree(new QTreeWidget(this))
{
    _loading = new QLabel(tr("Loading …"), _folderTree);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto *header = new QLabel(this);
    header->setText(tr("Deselect remote folders you do not wish to synchronize."));
    header->setWordWrap(true);
    layout->addWidget(header);
    layout->addWidget(_folderTree);

    connect(_folderTree, &QTreeWidget::itemExpanded, this, &SelectiveSyncWidget::slotItemExpanded);
    connect(_folderTree, &QTreeWidget::itemChanged, this, &SelectiveSyncWidget::slotItemChanged);
    _folderTree->setSortingEnabled(true);
    _folderTree->sortByColumn(0, Qt::AscendingOrder);
    _folderTree->setColumnCount(2);
    _folderTree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    _folderTree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    _folderTree->header()->setStretchLastSection(true);
    _folderTree->headerItem()->setText(0, tr("Name"));
    _folderTree->headerItem()->setText(1, tr("Size"));

    ConfigFile::setupDefaultExcludeFilePaths(_excludedFiles);
    _excludedFiles.reloadExcludeFiles();
}

QSize SelectiveSyncWidget::sizeHint() const
{
    return QWidget::sizeHint().expandedTo(QSize(600, 600));
}

void SelectiveSyncWidget::setFolderInfo(const QString &folderPath, const QString &rootName, const QStringList &oldBlackList)
{
    _folderPath = folderPath;
    if (_folderPath.startsWith(QLatin1Char('/')))
        _folderPath.remove(0, 1);
    _rootName = rootName;
    _oldBlackList = oldBlackList;
    refreshFolders();
}

void SelectiveSyncWidget::refreshFolders()
{
    _encryptedPaths.clear();

    auto *job = new LsColJob(_account, _folderPath);
    job->setProperties({ QByteArrayLiteral("resourcetype"), QByteArrayLiteral(TW_DAV_NAMESPACE ":size"),
        QByteArrayLiteral(QM_DAV_NAMESPACE ":is-encrypted") });
    connect(job, &LsColJob::directoryListingSubfolders, this, &SelectiveSyncWidget::slotUpdateDirectories);
    connect(job, &LsColJob::directoryListingSubfolders, this, &SelectiveSyncWidget::slotUpdateRootFolderFilesSize);
    connect(job, &LsColJob::finishedWithError, this, &SelectiveSyncWidget::slotLscolFinishedWithError);
    connect(job, &LsColJob::directoryListingIterated, this, &SelectiveSyncWidget::slotGatherEncryptedPaths);
    job->start();

    _folderTree->clear();
    _loading->show();
    _loading->move(10, _folderTree->header()->height() + 10);
}

QString SelectiveSyncWidget::basePath() const
{
    QString path = Utility::trailingSlashPath(_account->davUrl().path(QUrl::FullyDecoded)) + _folderPath;
    if (!_folderPath.isEmpty())
        path += QLatin1Char('/');
    return path;
}

// The base path is taken off the front once: a folder whose own path repeats it keeps its name.
QString SelectiveSyncWidget::relativeToBase(const QString &serverPath, const QString &base)
{
    if (serverPath.startsWith(base))
        return serverPath.mid(base.size());
    return serverPath;
}

void SelectiveSyncWidget::recursiveInsert(
    QTreeWidgetItem *parent, const QStringList &pathTrail, qsizetype depth, const QString &folderPath, qint64 size, ChildIndex &index)
{
    if (depth >= pathTrail.size()) {
        auto *ours = dynamic_cast<SelectiveSyncTreeViewItem *>(parent);
        if (ours && !parent->treeWidget()) {
            ours->setFolderPath(folderPath);
        } else {
            parent->setToolTip(0, folderPath);
            parent->setData(0, Qt::UserRole, folderPath);
        }
        return;
    }

    // The first child of that name that is one of ours, as a scan in child order finds it.
    const QString &name = pathTrail.at(depth);
    const bool fresh = parent == index.freshParent;
    QHash<QString, QTreeWidgetItem *> *known = nullptr;
    SelectiveSyncTreeViewItem *item = nullptr;
    if (!fresh) {
        auto it = index.byName.find(parent);
        if (it == index.byName.end()) {
            it = index.byName.insert(parent, {});
            for (int i = 0; i < parent->childCount(); ++i) {
                QTreeWidgetItem *child = parent->child(i);
                if (dynamic_cast<SelectiveSyncTreeViewItem *>(child) && !it->contains(child->text(0)))
                    it->insert(child->text(0), child);
            }
        }
        known = &*it;
        item = static_cast<SelectiveSyncTreeViewItem *>(known->value(name));
    }

    if (!item) {
        // Made outside the tree and handed to their parent with their siblings at the end: an item set
        // up in the tree reports every property to the view, one signal each, and each child added
        // alone is a round of its own.
        item = new SelectiveSyncTreeViewItem;
        index.pending[parent].append(item);
        if (parent != index.stateParent) {
            index.stateParent = parent;
            index.parentState = parent->checkState(0);
        }
        const Qt::CheckState parentState = index.parentState;
        std::optional<Qt::CheckState> itemState;
        if (parentState == Qt::Checked || parentState == Qt::PartiallyChecked) {
            // Compared as the folder's path with its trailing "/".
            const auto isFolder = [&](const QString &entry) {
                return entry.size() == folderPath.size() + 1 && entry.endsWith(QLatin1Char('/')) && entry.startsWith(folderPath);
            };
            const auto isBelowOrFolder = [&](const QString &entry) {
                return entry.size() > folderPath.size() && entry.at(folderPath.size()) == QLatin1Char('/') && entry.startsWith(folderPath);
            };
            Qt::CheckState state = Qt::Checked;
            for (const QString &entry : std::as_const(_oldBlackList)) {
                if (isFolder(entry) || entry == QLatin1String("/")) {
                    state = Qt::Unchecked;
                    break;
                } else if (isBelowOrFolder(entry)) {
                    state = Qt::PartiallyChecked;
                }
            }
            itemState = state;
            if (state != Qt::Checked && parent == index.root)
                index.rootChildNotChecked = true;
        } else if (parentState == Qt::Unchecked) {
            itemState = Qt::Unchecked;
            if (parent == index.root)
                index.rootChildNotChecked = true;
        } else if (parent == index.root) {
            index.rootChildNotChecked = true;
        }
        QString sizeText;
        if (size >= 0) {
            auto text = index.sizeTexts.find(size);
            if (text == index.sizeTexts.end())
                text = index.sizeTexts.insert(size, Utility::octetsToString(size));
            sizeText = *text;
        }
        item->setListed(itemState, name, folderIcon(), size, sizeText);
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        if (known)
            known->insert(name, item);
    }

    recursiveInsert(item, pathTrail, depth + 1, folderPath, size, index);
}

void SelectiveSyncWidget::slotUpdateDirectories(QStringList list)
{
    auto *job = qobject_cast<LsColJob *>(sender());
    const bool wasInserting = _inserting;
    _inserting = true;
    const auto restore = qScopeGuard([this, wasInserting] { _inserting = wasInserting; });

    auto *root = dynamic_cast<SelectiveSyncTreeViewItem *>(_folderTree->topLevelItem(0));

    const QString pathToRemove = basePath();
    // A server may name the listed folder without its trailing "/", which puts it outside its
    // own base path; it stays all the same, so that one sub-folder is not taken for none.
    QString listedFolder = pathToRemove;
    listedFolder.chop(1);
    FolderMan *folderMan = FolderMan::instance();
    const bool ignoreHidden = folderMan && folderMan->ignoreHiddenFiles();
    list.erase(std::remove_if(list.begin(), list.end(),
                   [&](const QString &path) {
                       return path != listedFolder && _excludedFiles.isExcluded(path, pathToRemove, ignoreHidden);
                   }),
        list.end());

    if (_oldBlackList == QStringList(QStringLiteral("/"))) {
        _oldBlackList.clear();
        for (const QString &path : std::as_const(list)) {
            const QString relative = relativeToBase(path, pathToRemove);
            if (!relative.isEmpty() && path != listedFolder)
                _oldBlackList.append(Utility::trailingSlashPath(relative));
        }
    }

    if (!root && list.size() <= 1) {
        _loading->setText(tr("No subfolders currently on the server."));
        _loading->resize(_loading->sizeHint());
        return;
    }

    _loading->hide();
    // A new root is filled outside the tree and then handed to it whole.
    const bool newRoot = !root;
    if (!root) {
        root = new SelectiveSyncTreeViewItem;
        root->setText(0, _rootName);
        root->setIcon(0, Theme::instance()->applicationIcon());
        root->setData(0, Qt::UserRole, QString());
        root->setCheckState(0, Qt::Checked);
        if (job) {
            const auto it = job->_folderInfos.constFind(pathToRemove);
            const qint64 size = it != job->_folderInfos.cend() ? it->size : job->_folderInfos.value(listedFolder).size;
            if (size >= 0) {
                root->setText(sizeColumn, Utility::octetsToString(size));
                root->setData(sizeColumn, Qt::UserRole, size);
            }
        }
    }

    // A sorted tree places each new item among its siblings as it comes; one sort at the end.
    // Switching the sorting would also measure every row of the columns sized to their contents
    // right away; they are measured when the tree is next laid out.
    const bool sorting = _folderTree->isSortingEnabled();
    QHeaderView *header = _folderTree->header();
    const QHeaderView::ResizeMode nameMode = header->sectionResizeMode(0);
    const QHeaderView::ResizeMode sizeMode = header->sectionResizeMode(sizeColumn);
    header->setSectionResizeMode(0, QHeaderView::Interactive);
    header->setSectionResizeMode(sizeColumn, QHeaderView::Interactive);
    _folderTree->setSortingEnabled(false);
    // The order only decides which entry makes a folder met on the way to a deeper one, and where
    // a folder goes in an unsorted tree or among equals of another sort column; a sorted list of
    // names one level deep ends up the same in any order. What is left all begins with the listed
    // folder's path.
    // (Two entries of one name would make the first one count.)
    QSet<QStringView> names;
    names.reserve(list.size());
    const bool oneLevel = std::all_of(list.cbegin(), list.cend(), [&](const QString &path) {
        QStringView relative = QStringView(path).mid(std::min(path.size(), pathToRemove.size()));
        if (relative.endsWith(QLatin1Char('/')))
            relative.chop(1);
        if (relative.contains(QLatin1Char('/')))
            return false;
        if (relative.isEmpty())
            return true; // the listed folder itself
        const auto before = names.size();
        names.insert(relative);
        return names.size() != before;
    });
    if (!(oneLevel && sorting && _folderTree->sortColumn() == 0))
        Utility::sortFilenames(list, listedFolder.size());
    ChildIndex childIndex;
    childIndex.root = root;
    if (oneLevel && root->childCount() == 0)
        childIndex.freshParent = root;
    for (const QString &path : std::as_const(list)) {
        const qint64 size = job ? job->_folderInfos.value(path).size : 0;
        if (path == listedFolder)
            continue;
        // As relativeToBase gives it, without a copy.
        const QStringView relativePath = path.startsWith(pathToRemove) ? QStringView(path).mid(pathToRemove.size()) : QStringView(path);
        const bool insideEncrypted = std::any_of(_encryptedPaths.cbegin(), _encryptedPaths.cend(),
            [&](const QString &encrypted) {
                return encrypted.size() < relativePath.size() && relativePath.startsWith(encrypted);
            });
        if (insideEncrypted)
            continue;
        const QString folderPath = relativePath.chopped(relativePath.endsWith(QLatin1Char('/')) ? 1 : 0).toString();
        QStringList paths;
        if (oneLevel) {
            paths.append(folderPath);
        } else {
            paths = relativePath.toString().split(QLatin1Char('/'));
            if (paths.last().isEmpty())
                paths.removeLast();
        }
        if (paths.isEmpty() || (oneLevel && folderPath.isEmpty()))
            continue;
        recursiveInsert(root, paths, 0, folderPath, size, childIndex);
    }
    // Parents outside the tree first: their children arrive with them.
    for (bool inTree : { false, true }) {
        for (auto it = childIndex.pending.cbegin(); it != childIndex.pending.cend(); ++it) {
            if (bool(it.key()->treeWidget()) == inTree)
                it.key()->addChildren(it.value());
        }
    }
    if (newRoot)
        _folderTree->addTopLevelItem(root);

    // Some children of the root may be unchecked from the start; of a new root, the listing told.
    if (newRoot && childIndex.rootChildNotChecked)
        root->setCheckState(0, Qt::PartiallyChecked);
    for (int i = 0; !newRoot && i < root->childCount(); ++i) {
        if (root->child(i)->checkState(0) != Qt::Checked) {
            root->setCheckState(0, Qt::PartiallyChecked);
            break;
        }
    }

    _folderTree->setSortingEnabled(sorting);
    header->setSectionResizeMode(0, nameMode);
    header->setSectionResizeMode(sizeColumn, sizeMode);
    root->setExpanded(true);
}

void SelectiveSyncWidget::slotUpdateRootFolderFilesSize(const QStringList &subfolders)
{
    auto *job = qobject_cast<LsColJob *>(sender());
    if (!job) {
        qCWarning(lcSelectiveSync) << "slotUpdateRootFolderFilesSize must have a valid sender";
        return;
    }
    _rootFilesSize = 0;
    for (auto it = job->_folderInfos.cbegin(); it != job->_folderInfos.cend(); ++it) {
        // A negative size is no size.
        if (!subfolders.contains(it.key()) && it->size > 0)
            _rootFilesSize += it->size;
    }
}

void SelectiveSyncWidget::slotLscolFinishedWithError(QNetworkReply *r)
{
    if (r->error() == QNetworkReply::ContentNotFoundError)
        _loading->setText(tr("No subfolders currently on the server."));
    else
        _loading->setText(tr("An error occurred while loading the list of sub folders."));
    _loading->resize(_loading->sizeHint());
}

void SelectiveSyncWidget::slotGatherEncryptedPaths(const QString &path, const QMap<QString, QString> &properties)
{
    const auto it = properties.constFind(QStringLiteral("is-encrypted"));
    if (it == properties.cend() || it.value() != QLatin1String("1"))
        return;
    const QString base = basePath();
    // The listed folder itself, or anything outside it, is no sub-folder.
    if (!path.startsWith(base))
        return;
    _encryptedPaths.append(path.mid(base.size()) + QLatin1Char('/'));
}

void SelectiveSyncWidget::slotItemExpanded(QTreeWidgetItem *item)
{
    const QString dir = item->data(0, Qt::UserRole).toString();
    if (dir.isEmpty())
        return;
    QString prefix;
    if (!_folderPath.isEmpty())
        prefix = _folderPath + QLatin1Char('/');
    auto *job = new LsColJob(_account, prefix + dir);
    job->setProperties({ QByteArrayLiteral("resourcetype"), QByteArrayLiteral(TW_DAV_NAMESPACE ":size") });
    connect(job, &LsColJob::directoryListingSubfolders, this, &SelectiveSyncWidget::slotUpdateDirectories);
    job->start();
}

void SelectiveSyncWidget::slotItemChanged(QTreeWidgetItem *item, int col)
{
    if (col != 0 || _inserting)
        return;


    if (item->checkState(0) == Qt::Checked) {
        // Going up: a parent all of whose children are checked is checked too.
        if (QTreeWidgetItem *parent = item->parent(); parent && parent->checkState(0) != Qt::Checked) {
            bool hasUnchecked = false;
            for (int i = 0; i < parent->childCount(); ++i) {
                if (parent->child(i)->checkState(0) != Qt::Checked) {
                    hasUnchecked = true;
                    break;
                }
            }
            if (!hasUnchecked)
                parent->setCheckState(0, Qt::Checked);
            else if (parent->checkState(0) == Qt::Unchecked)
                parent->setCheckState(0, Qt::PartiallyChecked);
        }
        // Going down: every child is checked.
        const QSignalBlocker blocker(_folderTree);
        setDescendants(item, Qt::Checked);
    }

    if (item->checkState(0) == Qt::Unchecked) {
        QTreeWidgetItem *parent = item->parent();
        if (parent && parent->checkState(0) == Qt::Checked)
            parent->setCheckState(0, Qt::PartiallyChecked);
        {
            const QSignalBlocker blocker(_folderTree);
            setDescendants(item, Qt::Unchecked);
        }
        // The root itself can never be left out.
        if (!parent)
            item->setCheckState(0, Qt::PartiallyChecked);
    }

    if (item->checkState(0) == Qt::PartiallyChecked) {
        QTreeWidgetItem *parent = item->parent();
        if (parent && parent->checkState(0) != Qt::PartiallyChecked)
            parent->setCheckState(0, Qt::PartiallyChecked);
    }
}

QStringList SelectiveSyncWidget::createBlackList(QTreeWidgetItem *root) const
{
    if (!root)
        root = _folderTree->topLevelItem(0);
    if (!root)
        return {};

    switch (root->checkState(0)) {
    case Qt::Unchecked:
        return { root->data(0, Qt::UserRole).toString() + QLatin1Char('/') };
    case Qt::Checked:
        return {};
    case Qt::PartiallyChecked:
        break;
    }

    QStringList result;
    if (root->childCount()) {
        for (int i = 0; i < root->childCount(); ++i)
            result += createBlackList(root->child(i));
    } else {
        // Never listed: its part of the previous list stands as it was.
        const QString path = root->data(0, Qt::UserRole).toString() + QLatin1Char('/');
        for (const QString &entry : std::as_const(_oldBlackList)) {
            if (entry.startsWith(path))
                result += entry;
        }
    }
    return result;
}

QStringList SelectiveSyncWidget::oldBlackList() const
{
    return _oldBlackList;
}

qint64 SelectiveSyncWidget::estimatedSize(QTreeWidgetItem *root)
{
    if (!root)
        root = _folderTree->topLevelItem(0);
    if (!root)
        return -1;

    switch (root->checkState(0)) {
    case Qt::Unchecked:
        return 0;
    case Qt::Checked:
        return root->data(sizeColumn, Qt::UserRole).toLongLong();
    case Qt::PartiallyChecked:
        break;
    }

    qint64 result = 0;
    if (root->childCount()) {
        for (int i = 0; i < root->childCount(); ++i) {
            const qint64 r = estimatedSize(root->child(i));
            if (r < 0)
                return r;
            result += r;
        }
    } else {
        // The content of a folder that was never listed is not known.
        return -1;
    }
    if (root == _folderTree->topLevelItem(0))
        result += _rootFilesSize;
    return result;
}

SelectiveSyncDialog::SelectiveSyncDialog(
    AccountPtr account, const QString &folder, const QStringList &blacklist, QWidget *parent, Qt::WindowFlags f)
    : QDialog(parent, f)
    , _selectiveSync(nullptr)
    , _okButton(nullptr)
{
    setWindowTitle(tr("Choose What to Sync"));
    auto *layout = new QVBoxLayout(this);
    _selectiveSync = new SelectiveSyncWidget(std::move(account), this);
    layout->addWidget(_selectiveSync);
    auto *buttonBox = new QDialogButtonBox(Qt::Horizontal);
    _okButton = buttonBox->addButton(QDialogButtonBox::Ok);
    connect(_okButton, &QPushButton::clicked, this, &SelectiveSyncDialog::accept);
    QPushButton *button = buttonBox->addButton(QDialogButtonBox::Cancel);
    connect(button, &QAbstractButton::clicked, this, &QDialog::reject);
    layout->addWidget(buttonBox);
    _selectiveSync->setFolderInfo(folder, folder, blacklist);
}

void SelectiveSyncDialog::accept()
{
    QDialog::accept();
}

QStringList SelectiveSyncDialog::createBlackList() const
{
    return _selectiveSync->createBlackList();
}

QStringList SelectiveSyncDialog::oldBlackList() const
{
    return _selectiveSync->oldBlackList();
}

qint64 SelectiveSyncDialog::estimatedSize()
{
    return _selectiveSync->estimatedSize();
}

} // namespace TWC
