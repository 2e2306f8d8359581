#pragma once

#include "accountfwd.h"
#include "trelm_exclude.h"

#include <QDialog>
#include <QHash>
#include <QIcon>
#include <QMap>
#include <QStringList>
#include <QTreeWidgetItem>
#include <QWidget>

#include <optional>

class QLabel;
class QNetworkReply;
class QPushButton;
class QTreeWidget;

namespace TWC {

// The remote folders of one account below a sync root, with check boxes:
// deeper levels are listed when a folder is expanded, and the unchecked
// folders make the block list.
class SelectiveSyncWidget : public QWidget
{
    Q_OBJECT
public:
    explicit SelectiveSyncWidget(AccountPtr account, QWidget *parent = nullptr);

    // Paths relative to the folder path, each ending in "/"; null: the whole tree.
    QStringList createBlackList(QTreeWidgetItem *root = nullptr) const;
    // The previous block list; a "/" stub is replaced by the top folders of the first listing.
    QStringList oldBlackList() const;
    // Bytes the selection downloads; -1 when a folder it holds was never listed.
    qint64 estimatedSize(QTreeWidgetItem *root = nullptr);

    void setFolderInfo(const QString &folderPath, const QString &rootName,
        const QStringList &oldBlackList = QStringList());
    void refreshFolders();

    QSize sizeHint() const override;

private slots:
    void slotUpdateDirectories(QStringList);
    void slotUpdateRootFolderFilesSize(const QStringList &subfolders);
    void slotItemExpanded(QTreeWidgetItem *);
    void slotItemChanged(QTreeWidgetItem *, int);
    void slotLscolFinishedWithError(QNetworkReply *);
    void slotGatherEncryptedPaths(const QString &, const QMap<QString, QString> &);

private:
    QString basePath() const;
    static QString relativeToBase(const QString &serverPath, const QString &base);
    // The children of each parent by name, built once per listing for the parents it reaches.
    struct ChildIndex {
        QHash<QTreeWidgetItem *, QHash<QString, QTreeWidgetItem *>> byName;
        // New items of parents already in the tree, added in one call per parent.
        QHash<QTreeWidgetItem *, QList<QTreeWidgetItem *>> pending;
        // A parent without children getting names that are all distinct: no name to look up.
        QTreeWidgetItem *freshParent = nullptr;
        // Many folders share a size (empty ones above all); each text is formatted once.
        QHash<qint64, QString> sizeTexts;
        // The check state of the last parent asked: siblings come one after the other.
        QTreeWidgetItem *stateParent = nullptr;
        Qt::CheckState parentState = Qt::Unchecked;
        // Whether a new child of the root is anything but checked.
        QTreeWidgetItem *root = nullptr;
        bool rootChildNotChecked = false;
    };
    // `folderPath`: the listed folder's path relative to the base, without a trailing "/".
    void recursiveInsert(QTreeWidgetItem *parent, const QStringList &pathTrail, qsizetype depth, const QString &folderPath,
        qint64 size, ChildIndex &index);

    AccountPtr _account;
    QString _folderPath;
    QString _rootName;
    QStringList _oldBlackList;
    bool _inserting = false;
    QLabel *_loading;
    QTreeWidget *_folderTree;
    ExcludedFiles _excludedFiles;
    QStringList _encryptedPaths;
    qint64 _rootFilesSize = 0;
};

// The selective-sync tree as a modal dialog; its opener reads the results.
class SelectiveSyncDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SelectiveSyncDialog(AccountPtr account, const QString &folder, const QStringList &blacklist,
        QWidget *parent = nullptr, Qt::WindowFlags f = {});

    void accept() override;

    QStringList createBlackList() const;
    QStringList oldBlackList() const;
    qint64 estimatedSize();

    SelectiveSyncWidget *selectiveSyncWidget() const { return _selectiveSync; }

private:
    SelectiveSyncWidget *_selectiveSync;
    QPushButton *_okButton;
};

// A folder of the tree; sorts by byte count in the size column.
class SelectiveSyncTreeViewItem : public QTreeWidgetItem
{
public:
    SelectiveSyncTreeViewItem(int type = QTreeWidgetItem::Type)
        : QTreeWidgetItem(type)
    {
    }
    SelectiveSyncTreeViewItem(const QStringList &strings, int type = QTreeWidgetItem::Type)
        : QTreeWidgetItem(strings, type)
        , _name(strings.value(0))
    {
    }
    SelectiveSyncTreeViewItem(QTreeWidget *view, int type = QTreeWidgetItem::Type)
        : QTreeWidgetItem(view, type)
    {
    }
    SelectiveSyncTreeViewItem(QTreeWidgetItem *parent, int type = QTreeWidgetItem::Type)
        : QTreeWidgetItem(parent, type)
    {
    }

    void setData(int column, int role, const QVariant &value) override;
    [[nodiscard]] QVariant data(int column, int role) const override;

    // A listed folder's check state, name, icon and size, kept by the item and answered as its data:
    // thousands of items are made this way at once, without seven rounds each through the item's data.
    // Whatever is set through setData afterwards takes over from what is kept.
    void setListed(std::optional<Qt::CheckState> state, const QString &name, const QIcon &icon, qint64 size,
        const QString &sizeText);
    // The folder's path as its tool tip and user data; kept the same way.
    void setFolderPath(const QString &path);

private:
    bool operator<(const QTreeWidgetItem &other) const override;

    enum Kept : quint8 {
        KeptName = 1,
        KeptIcon = 2,
        KeptToolTip = 4,
        KeptPath = 8,
        KeptSizeText = 16,
        KeptSize = 32,
        KeptCheckState = 64
    };
    static quint8 keptFor(int column, int role);
    QVariant kept(quint8 which) const;

    quint8 _kept = 0;
    // The name as shown, kept for sorting thousands of folders without a round through their data.
    QString _name;
    QIcon _icon;
    QString _path;
    QString _sizeText;
    qint64 _size = 0;
    Qt::CheckState _checkState = Qt::Unchecked;
};

} // namespace TWC
